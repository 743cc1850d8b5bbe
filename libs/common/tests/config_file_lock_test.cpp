// The configuration lock: one name for every spelling of the file, and the
// security of the mutex behind it (Wine enforces no DACL, so the tests read
// the descriptor that the lock asks for and the one the mutex carries).
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "veilmark/common/win/user_only_security.hpp"
#endif

#include <string>

#include "config_test_files.hpp"
#include "veilmark/common/config_file_lock.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark {
namespace {

namespace fs = std::filesystem;
using test_files::write_bytes;

// The names are checked with the file both absent and present, since the name must not depend on
// the file existing. Other letter case yields the same name; another folder or a longer file name
// does not.
TEST(ConfigLockName, LetterCaseDoesNotMatterButTheFileDoes) {
    testing::TempDir temp;
    const fs::path folder = temp.path() / "Settings Folder";
    fs::create_directories(folder);
    for (bool present : {false, true}) {
        if (present) write_bytes(folder / "config.json", "{}");
        const std::string name = config_lock_name(folder / "config.json");
        EXPECT_EQ(config_lock_name(temp.path() / "SETTINGS FOLDER" / "Config.JSON"), name) << present;
        EXPECT_EQ(config_lock_name(temp.path() / "settings folder" / "config.json"), name) << present;
        EXPECT_NE(config_lock_name(temp.path() / "Other Folder" / "config.json"), name) << present;
        EXPECT_NE(config_lock_name(folder / "config.json.bak"), name) << present;
    }
}

#ifdef _WIN32
std::wstring short_form(const fs::path& path) {
    std::wstring buffer(1024, L'\0');
    const DWORD length = GetShortPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    // Falls back to the path as given when no short form is available, which the caller detects by
    // comparing names.
    if (length == 0 || length >= buffer.size()) return path.native();
    buffer.resize(length);
    return buffer;
}

TEST(ConfigLockName, ShortAndLongFormsOfTheFolderMeet) {
    testing::TempDir temp;
    const fs::path folder = temp.path() / "Veilmark Settings Folder";
    fs::create_directories(folder);
    const fs::path short_folder = short_form(folder);
    // Volumes can have short names disabled. The names then match and there is nothing to compare.
    if (short_folder.filename() == folder.filename()) GTEST_SKIP() << "this volume keeps no short names";
    for (bool present : {false, true}) {
        if (present) write_bytes(folder / "config.json", "{}");
        EXPECT_EQ(config_lock_name(short_folder / "config.json"), config_lock_name(folder / "config.json"))
            << short_folder << (present ? " with the file" : " without the file");
    }
}

// Returns a copy of the SID bytes, because the token buffer holding the SID is freed at return.
std::vector<unsigned char> token_user_sid() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
    CloseHandle(token);
    const PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    const auto* first = static_cast<const unsigned char*>(sid);
    return std::vector<unsigned char>(first, first + GetLengthSid(sid));
}

// A DACL with exactly one entry: access allowed to the token's user, with
// one of the given masks.
void expect_current_user_alone(PACL dacl, std::initializer_list<ACCESS_MASK> masks) {
    // An ASSERT in a void helper returns from the helper only; the calling test carries on.
    ASSERT_NE(dacl, nullptr) << "a null DACL lets everybody in";
    ACL_SIZE_INFORMATION size{};
    ASSERT_TRUE(GetAclInformation(dacl, &size, sizeof size, AclSizeInformation));
    ASSERT_EQ(size.AceCount, 1u);
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &ace));
    ASSERT_EQ(static_cast<ACE_HEADER*>(ace)->AceType, ACCESS_ALLOWED_ACE_TYPE);
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // The mask must equal one of those allowed and is printed in hex on a mismatch.
    EXPECT_TRUE(std::find(masks.begin(), masks.end(), allowed->Mask) != masks.end()) << std::hex << allowed->Mask;
    std::vector<unsigned char> user = token_user_sid();
    // SidStart is the first word of the SID stored inline in the entry. The const_cast fits
    // EqualSid's non-const parameters.
    EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&allowed->SidStart), user.data()));
}

TEST(ConfigLockSecurity, DescriptorGrantsTheCurrentUserAlone) {
    auto security = user_only_security();
    ASSERT_TRUE(security.has_value()) << security.error().text();
    const PSECURITY_DESCRIPTOR descriptor = security->descriptor();
    ASSERT_TRUE(IsValidSecurityDescriptor(descriptor));

    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    // SE_DACL_PROTECTED is the P flag of the SDDL string.
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "inherited entries would widen the access";

    BOOL present = FALSE;
    BOOL defaulted = TRUE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    EXPECT_TRUE(present);
    // Not defaulted means the DACL was set explicitly, not taken from the token's default.
    EXPECT_FALSE(defaulted);
    expect_current_user_alone(dacl, {GENERIC_ALL});

    const SECURITY_ATTRIBUTES* attributes = security->attributes();
    // The attributes must point at the same descriptor and not make handles inheritable.
    EXPECT_EQ(attributes->nLength, sizeof(SECURITY_ATTRIBUTES));
    EXPECT_EQ(attributes->lpSecurityDescriptor, descriptor);
    EXPECT_FALSE(attributes->bInheritHandle);
}

// The mutex of a held lock carries that descriptor (generic rights may come
// back mapped to the mutex's own).
TEST(ConfigLockSecurity, HeldLockIsAMutexForTheCurrentUserAlone) {
    testing::TempDir temp;
    const fs::path file = temp.path() / "config.json";
    // The lock must be held so that the named mutex exists to be opened.
    auto lock = lock_config_file(file);
    ASSERT_TRUE(lock.has_value()) << lock.error().text();

    const std::string name = "Local\\" + config_lock_name(file);
    // Only the rights to read the DACL and to wait are requested, which the user-only DACL grants.
    HANDLE mutex = OpenMutexW(READ_CONTROL | SYNCHRONIZE, FALSE, std::wstring(name.begin(), name.end()).c_str());
    ASSERT_NE(mutex, nullptr) << GetLastError();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read = GetSecurityInfo(mutex, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                       nullptr, &descriptor);
    // The handle can be closed before checking, because GetSecurityInfo gave a separate descriptor
    // holding the DACL. That descriptor is freed at the end.
    CloseHandle(mutex);
    ASSERT_EQ(read, static_cast<DWORD>(ERROR_SUCCESS));
    expect_current_user_alone(dacl, {GENERIC_ALL, MUTEX_ALL_ACCESS});
    LocalFree(descriptor);
}
#endif

}  // namespace
}  // namespace veilmark
