/*
 * Gathers facts about the process serving a pipe the client has opened. First it checks whether
 * that process's image file is one of the expected programs; if that cannot be told, it finds who
 * owns the pipe object. Files are compared by volume serial number and file index rather than by
 * path text. The owner is classified against the current user, the administrators group and the
 * local system account.
 */
#include "pipe_server_facts_win.hpp"

#include <aclapi.h>

#include <memory>
#include <optional>
#include <vector>

#include "veilmark/core/platform/win32.hpp"

namespace veilmark {
namespace {

// The identity of a file: its volume and its index on that volume.
struct FileIdentity {
    DWORD volume = 0;
    DWORD index_high = 0;
    DWORD index_low = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Opening with FILE_READ_ATTRIBUTES and every share mode does not conflict with a running image,
// and FILE_FLAG_BACKUP_SEMANTICS also allows directories. Two paths naming the same file through
// different spellings or links give equal identities.
std::optional<FileIdentity> file_identity(const std::wstring& path) {
    UniqueHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// Returns nullopt when the server's process id, image path or file identity cannot be read. A
// program whose identity cannot be read never matches, because nullopt differs from the server's
// value. Returns true on the first match and false when none match.
std::optional<bool> image_is_one_of(HANDLE pipe, std::span<const std::filesystem::path> programs) {
    ULONG pid = 0;
    if (!GetNamedPipeServerProcessId(pipe, &pid) || pid == 0) return std::nullopt;
    const std::optional<std::string> image = process_image_path(pid);
    if (!image) return std::nullopt;
    const std::optional<FileIdentity> server = file_identity(string_to_wide(*image));
    if (!server) return std::nullopt;
    for (const std::filesystem::path& program : programs) {
        if (file_identity(program.wstring()) == server) return true;
    }
    return false;
}

struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};

// The SID of the user this process runs as, in a buffer of its own.
std::vector<BYTE> current_user_sid() {
    HANDLE raw_token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token)) return {};
    UniqueHandle token(raw_token);
    DWORD size = 0;
    // The first call only learns the needed size; a size of 0 means the call failed.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
    // The SID is copied out because TOKEN_USER points into buffer, which is freed on return. Any
    // failure gives an empty vector.
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    const DWORD length = GetLengthSid(user->User.Sid);
    std::vector<BYTE> sid(length);
    if (!CopySid(length, sid.data(), user->User.Sid)) return {};
    return sid;
}

// owner points into the returned descriptor, so it is used only while descriptor is alive. The
// current user is tested first, and that test is skipped if the user's SID could not be read.
std::optional<PipeOwner> pipe_owner(HANDLE pipe) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR raw_descriptor = nullptr;
    if (GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &raw_descriptor) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    const std::unique_ptr<void, LocalFreer> descriptor(raw_descriptor);
    if (owner == nullptr || !IsValidSid(owner)) return std::nullopt;
    std::vector<BYTE> user = current_user_sid();
    if (!user.empty() && EqualSid(owner, user.data())) return PipeOwner::current_user;
    if (IsWellKnownSid(owner, WinBuiltinAdministratorsSid)) return PipeOwner::administrators;
    if (IsWellKnownSid(owner, WinLocalSystemSid)) return PipeOwner::system;
    return PipeOwner::other;
}

}  // namespace

PipeServerFacts read_pipe_server_facts(HANDLE pipe, std::span<const std::filesystem::path> programs) {
    PipeServerFacts facts;
    facts.image_is_core = image_is_one_of(pipe, programs);
    // The owner is read only when the image check could not decide.
    if (!facts.image_is_core) facts.owner = pipe_owner(pipe);
    return facts;
}

}  // namespace veilmark
