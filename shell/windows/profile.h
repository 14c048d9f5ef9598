// The web view's profile: the only thing the program keeps between runs.
// It holds the seed of an account without a password, so it is the user's
// alone.
#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>
#include <optional>

namespace lumrik::windows_shell {

// The per-user folder under %LOCALAPPDATA%, keyed by the application
// identifier so that it never changes between versions; nothing when the
// system names no such folder.
std::optional<std::filesystem::path> profileFolder();

// Creates `dir` (and missing parents) and sets its access list to a single
// entry: full control for the user this program runs as, inherited by all
// inside. Nothing is inherited from the folders above, so no other account,
// administrators and the system included, is let in by them. False when the
// folder cannot be made private; the web view still opens it.
bool keepPrivate(const std::filesystem::path& dir);

// The access list keepPrivate sets; null when the user cannot be told.
using OwnedAcl = std::unique_ptr<ACL, decltype(&LocalFree)>;
OwnedAcl userOnlyAccess();

}  // namespace lumrik::windows_shell
