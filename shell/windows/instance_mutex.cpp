#include "windows/instance_mutex.h"

#include "windows/wide_text.h"

namespace lumrik::windows_shell {

GuardNames guardNames(std::string_view identifier) {
  const std::wstring id = widen(identifier);
  return {id + L"-sim", id + L"-sic", id + L"-siw"};
}

InstanceMutex::Outcome InstanceMutex::take(const std::wstring& name, std::optional<InstanceMutex>& mutex) {
  // In the session's own namespace: one copy per signed-in user.
  HANDLE handle = CreateMutexW(nullptr, FALSE, name.c_str());
  const DWORD error = GetLastError();
  if (handle == nullptr) {
    // A mutex of that name that this process may not open is still there.
    return error == ERROR_ACCESS_DENIED ? Outcome::heldElsewhere : Outcome::failed;
  }
  if (error == ERROR_ALREADY_EXISTS) {
    CloseHandle(handle);
    return Outcome::heldElsewhere;
  }
  mutex.emplace(InstanceMutex(handle));
  return Outcome::taken;
}

InstanceMutex::~InstanceMutex() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

}  // namespace lumrik::windows_shell
