/*
 * Checks that a page can add nothing to the window title but an unread count in one exact form.
 */
#include "window_title.h"

#include <gtest/gtest.h>

#include <string>

#include "identity.h"

namespace {

using lumrik::windowTitle;

TEST(WindowTitle, TakesOnlyTheProductNameAndAnUnreadCountBeforeIt) {
  const std::string product = lumrik::identity::PRODUCT;
  // The count may have seven digits but not eight, and no leading zero, sign or letter. One space
  // must follow the bracket, and nothing may stand before it or after the product name.
  const struct {
    std::string page;
    std::string window;
  } cases[] = {
      {product, product},
      {"(3) " + product, "(3) " + product},
      {"(1234567) " + product, "(1234567) " + product},
      // Anything else leaves the product's name alone.
      {"", product},
      {"(12345678) " + product, product},
      {"(0) " + product, product},
      {"(03) " + product, product},
      {"() " + product, product},
      {"(3)" + product, product},
      {"(3) " + product + " ", product},
      {" (3) " + product, product},
      {"(-3) " + product, product},
      {"(3a) " + product, product},
      {"(3) Mina wrote: hi", product},
      {"Mina - " + product, product},
      {"Files", product},
  };
  for (const auto& c : cases) EXPECT_EQ(windowTitle(c.page), c.window) << '"' << c.page << '"';
}

}  // namespace
