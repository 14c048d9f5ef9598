// The profile folder's access list: the user alone, whatever was there.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "identity.h"
#include "windows/profile.h"
#include "windows/wide_text.h"

namespace lumrik::windows_shell {
namespace {

// What the tests need to know of an access list, summed over its entries. onlyTheUser starts true
// and is cleared by the first entry that doesn't fit, so it is also true of an empty list and
// means something only together with entries.
struct Access {
  bool protectedFromAbove = false;
  int entries = 0;
  bool onlyTheUser = true;
  ACCESS_MASK mask = 0;
  BYTE inheritance = 0;
};

std::wstring userSid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  BYTE buffer[256];
  DWORD size = sizeof buffer;
  GetTokenInformation(token, TokenUser, buffer, size, &size);
  CloseHandle(token);
  LPWSTR text = nullptr;
  // The identifier that User.Sid points to lies inside the buffer itself, so it is turned into
  // text while the buffer is still there.
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
  std::wstring sid = text;
  LocalFree(text);
  return sid;
}

// Sums up a list without changing or freeing it. A null list, which Windows takes as access for
// everyone, counts as no entries and so fails the check for exactly one.
Access accessIn(ACL* dacl) {
  Access access;
  const std::wstring user = userSid();
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    GetAce(dacl, i, &entry);
    const auto* header = static_cast<ACE_HEADER*>(entry);
    ++access.entries;
    // Only an allowing entry is read further; any other kind already breaks the rule and may be
    // laid out differently.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      access.onlyTheUser = false;
      continue;
    }
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    LPWSTR sid = nullptr;
    // The identifier is stored in the entry itself, beginning at SidStart, so the address of that
    // field is the identifier's address.
    ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &sid);
    access.onlyTheUser = access.onlyTheUser && user == sid;
    LocalFree(sid);
    access.mask |= allowed->Mask;
    access.inheritance |= header->AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
  }
  return access;
}

Access accessOf(const std::filesystem::path& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring name = path.wstring();
  if (GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor) != ERROR_SUCCESS) {
    // Values that expectTheUsersAlone rejects, so a list that cannot be read never passes as
    // private.
    return {false, 0, false, 0, 0};
  }
  // The list points into the descriptor, so it is read before the descriptor is freed.
  Access access = accessIn(dacl);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  access.protectedFromAbove = (control & SE_DACL_PROTECTED) != 0;
  LocalFree(descriptor);
  return access;
}

// Wine keeps no access list of a folder: it answers one made up from the
// Unix file mode. There the folder's own list cannot be read back.
bool foldersKeepAccessLists() {
  // Wine's ntdll exports this function and the one in Windows does not.
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr;
}

// Lets everyone in, as a folder left by another program might.
void openToEveryone(const std::filesystem::path& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // The text allows (A) full access (FA) to everyone (WD), inherited by the files and folders
  // inside (OICI).
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1,
                                                                   &descriptor, nullptr));
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  std::wstring name = path.wstring();
  ASSERT_EQ(SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
                                  nullptr),
            ERROR_SUCCESS);
  LocalFree(descriptor);
}

class Profile : public ::testing::Test {
 protected:
  // Only names the folder and does not create it, so each test decides what keepPrivate finds
  // there.
  Profile() : root_(std::filesystem::temp_directory_path() / ("lumrik-profile-" + std::to_string(GetCurrentProcessId()))) {}
  ~Profile() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  std::filesystem::path root_;
};

void expectTheUsersAlone(const Access& access) {
  EXPECT_EQ(access.entries, 1);
  EXPECT_TRUE(access.onlyTheUser);
  // Masked first, so every bit of full control has to be there.
  EXPECT_EQ(access.mask & FILE_ALL_ACCESS, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
  EXPECT_EQ(access.inheritance, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
}

void expectPrivate(const std::filesystem::path& path) {
  // The skip leaves only this helper, but marks the test as skipped. The caller has checked the
  // result of keepPrivate before, so that part is tested everywhere.
  if (!foldersKeepAccessLists()) GTEST_SKIP() << "this system keeps no access lists of folders";
  const Access access = accessOf(path);
  EXPECT_TRUE(access.protectedFromAbove) << path;
  expectTheUsersAlone(access);
}

// Reads the list in memory and not from a folder, so it also checks the entry where folders keep
// no lists.
TEST(ProfileAccess, OneEntryForTheUserAloneInheritedByAllInside) {
  const OwnedAcl acl = userOnlyAccess();
  ASSERT_TRUE(acl);
  expectTheUsersAlone(accessIn(acl.get()));
}

TEST_F(Profile, ANewFolderIsTheUsersAlone) {
  // Neither the root nor Local exists yet, so the missing parents have to be created as well.
  const auto dir = root_ / "Local" / identity::IDENTIFIER;
  ASSERT_TRUE(keepPrivate(dir));
  expectPrivate(dir);
}

TEST_F(Profile, AFolderLeftOpenToOthersIsMadePrivate) {
  const auto dir = root_ / identity::IDENTIFIER;
  std::filesystem::create_directories(dir);
  openToEveryone(dir);
  ASSERT_TRUE(keepPrivate(dir));
  expectPrivate(dir);
}

TEST_F(Profile, LivesUnderLocalAppDataKeyedByTheIdentifier) {
  const auto folder = profileFolder();
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->filename(), identity::IDENTIFIER);
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  ASSERT_NE(local, nullptr);
  // Compares the folders themselves, so a different spelling of the same path doesn't matter.
  EXPECT_TRUE(std::filesystem::equivalent(folder->parent_path(), local));
}

}  // namespace
}  // namespace lumrik::windows_shell
