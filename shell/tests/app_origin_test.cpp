/*
 * Runs isAppUri over a table of addresses, each with the verdict expected for it.
 */
#include <gtest/gtest.h>

#include "linux/app_origin.h"

namespace lumrik::linux_shell {
namespace {

TEST(AppOrigin, OnlyTheAppSchemeAndHostBelongToIt) {
  const struct {
    const char* uri;
    bool ours;
  } cases[] = {
      {START_URI, true},
      {"lumrik://app/styles.css?v=1#top", true},
      {"LUMRIK://APP/app.js", true},
      {"lumrik://app", true},
      {"lumrik://app:80/index.html", false},
      {"lumrik://user@app/index.html", false},
      {"lumrik://app.evil/index.html", false},
      {"lumrik://evil/app/index.html", false},
      {"lumrik:app/index.html", false},
      {"lumrik:///index.html", false},
      {"http://app/index.html", false},
      {"http://127.0.0.1:7001/nodes", false},
      {"file:///etc/passwd", false},
      {"about:blank", false},
      {"javascript:alert(1)", false},
      {"data:text/html,x", false},
      {"", false},
      {"not a uri", false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    // The null case needs printable text for the failure message.
    EXPECT_EQ(isAppUri(c.uri), c.ours) << (c.uri ? c.uri : "null");
  }
}

}  // namespace
}  // namespace lumrik::linux_shell
