// WebKit keeps the page's local storage in SQLite databases in the profile.
// SQLite keeps what a write replaced, in the write-ahead log and in free
// space, until that is reused; so the plain vault record of an account
// would outlive the sealed one that replaced it when a password was set.
#pragma once

#include <filesystem>

namespace lumrik::linux_shell {

// Rewrites every SQLite database under `dir` so that it holds only its
// current content, and empties its write-ahead log. Run while no page is
// open: before the web view starts and after it has gone. A database in use
// is waited for briefly, then left for the next run.
void forgetReplacedData(const std::filesystem::path& dir);

}  // namespace lumrik::linux_shell
