/*
 * Checks how preferredLanguages turns a null-terminated list of locale names into language tags,
 * keeping their order.
 */
#include <gtest/gtest.h>

#include "linux/languages.h"

namespace lumrik::linux_shell {
namespace {

using Names = std::vector<const char*>;
using Languages = std::vector<std::string>;

TEST(PreferredLanguages, FromLocaleNamesToLanguageTags) {
  // Codeset and modifier are dropped, so ko_KR.UTF-8 and ko_KR both become ko-KR, which is listed
  // once.
  const struct {
    Names names;
    Languages expected;
  } cases[] = {
      {{"ko_KR.UTF-8", "ko_KR", "ko.UTF-8", "ko", "C"}, {"ko-KR", "ko"}},
      {{"ja_JP.eucJP@mod", "ja_JP@mod", "ja", "en_US", "en", "C"}, {"ja-JP", "ja", "en-US", "en"}},
      {{"zh_CN.UTF-8", "zh_CN", "zh", "C"}, {"zh-CN", "zh"}},
      {{"C.UTF-8", "C"}, {}},
      {{"POSIX"}, {}},
      {{""}, {}},
      {{}, {}},
  };
  for (auto c : cases) {
    // The loop copies each case so that the terminating null can be added here.
    c.names.push_back(nullptr);
    EXPECT_EQ(preferredLanguages(c.names.data()), c.expected) << (c.names[0] ? c.names[0] : "none");
  }
  EXPECT_EQ(preferredLanguages(nullptr), Languages{});
}

}  // namespace
}  // namespace lumrik::linux_shell
