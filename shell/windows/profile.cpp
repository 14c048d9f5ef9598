#include "windows/profile.h"

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <shlobj.h>

#include <vector>

#include "identity.h"
#include "windows/wide_text.h"

namespace lumrik::windows_shell {

namespace {

// The SID of the user this process runs as, in a buffer of its own.
std::vector<BYTE> currentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> user(size);
  const bool ok = size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  if (!ok) return {};
  const PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  std::vector<BYTE> copy(GetLengthSid(sid));
  if (!CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid)) return {};
  return copy;
}

}  // namespace

std::optional<std::filesystem::path> profileFolder() {
  PWSTR local = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &local))) return std::nullopt;
  std::filesystem::path folder(local);
  CoTaskMemFree(local);
  return folder / widen(identity::IDENTIFIER);
}

OwnedAcl userOnlyAccess() {
  std::vector<BYTE> sid = currentUserSid();
  if (sid.empty()) return {nullptr, &LocalFree};
  EXPLICIT_ACCESSW access{};
  access.grfAccessPermissions = FILE_ALL_ACCESS;
  access.grfAccessMode = SET_ACCESS;
  access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_USER;
  access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid.data());
  PACL acl = nullptr;
  if (SetEntriesInAclW(1, &access, nullptr, &acl) != ERROR_SUCCESS) acl = nullptr;
  return {acl, &LocalFree};
}

bool keepPrivate(const std::filesystem::path& dir) {
  const OwnedAcl access = userOnlyAccess();
  if (!access) return false;
  PACL acl = access.get();

  std::error_code ignored;
  std::filesystem::create_directories(dir.parent_path(), ignored);
  // Private from its first moment when it is new.
  SECURITY_DESCRIPTOR descriptor;
  InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE);
  SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  if (!CreateDirectoryW(dir.c_str(), &attributes) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  // An older copy, or another program, may have left it open to others; the
  // system carries the entry down to what is already inside.
  std::wstring path = dir.wstring();
  return SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                               acl, nullptr) == ERROR_SUCCESS;
}

}  // namespace lumrik::windows_shell
