// The single-instance guard's system-wide names, and its mutex: held by the
// first copy for its whole life. The system drops it when the process ends,
// however it ends, so a crashed copy never blocks the next.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace lumrik::windows_shell {

// Formed from the application identifier.
struct GuardNames {
  std::wstring mutex;        // identifier + "-sim"
  std::wstring windowClass;  // identifier + "-sic", of the hidden hand-over window
  std::wstring windowTitle;  // identifier + "-siw"
};
GuardNames guardNames(std::string_view identifier);

class InstanceMutex {
 public:
  enum class Outcome { taken, heldElsewhere, failed };

  // `taken` means this is the first copy; `mutex` then holds the guard.
  static Outcome take(const std::wstring& name, std::optional<InstanceMutex>& mutex);

  InstanceMutex(InstanceMutex&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  InstanceMutex& operator=(InstanceMutex&&) = delete;
  InstanceMutex(const InstanceMutex&) = delete;
  ~InstanceMutex();

 private:
  explicit InstanceMutex(HANDLE handle) : handle_(handle) {}
  HANDLE handle_;
};

}  // namespace lumrik::windows_shell
