/*
 * Builds the window title from the page's, passing it on only as "(count) product" and otherwise
 * giving the bare product name.
 */
#include "window_title.h"

#include "identity.h"

namespace lumrik {

namespace {

bool isCount(std::string_view digits) {
  if (digits.empty() || digits.size() > MAX_COUNT_DIGITS || digits.front() == '0') return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string windowTitle(std::string_view pageTitle) {
  const std::string_view product = identity::PRODUCT;
  const std::string_view suffix = ") ";
  // The size check leaves room for the bracket, at least one digit and the suffix, so the substr
  // calls below stay in range.
  if (pageTitle.size() > product.size() + suffix.size() + 1 && pageTitle.front() == '(' &&
      pageTitle.ends_with(product)) {
    // For "(3) " and the product name, head is "3) ", and without the suffix "3" is left for
    // isCount.
    const std::string_view head = pageTitle.substr(1, pageTitle.size() - product.size() - 1);
    if (head.ends_with(suffix) && isCount(head.substr(0, head.size() - suffix.size()))) return std::string(pageTitle);
  }
  return std::string(product);
}

}  // namespace lumrik
