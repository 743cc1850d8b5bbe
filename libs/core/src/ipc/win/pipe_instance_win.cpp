/*
 * Describes and creates the server's named pipe instance on Windows. pipe_instance_request fixes
 * the creation flags, and pipe_security_sddl and PipeSecurity build a security descriptor that
 * grants access to one user only. create_pipe_instance passes both to CreateNamedPipeW.
 * PipeSecurity owns the descriptor, frees it with LocalFree, and keeps its SECURITY_ATTRIBUTES
 * pointing at it.
 */
#include "veilmark/core/ipc/pipe_instance.hpp"

#include <sddl.h>

#include "veilmark/common/win/user_only_security.hpp"
#include "veilmark/core/platform/win32.hpp"

namespace veilmark {

PipeInstanceRequest pipe_instance_request() {
    PipeInstanceRequest request;
    // FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail when an instance of the name already
    // exists, so the name cannot be joined when another process already holds it.
    request.open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
    request.pipe_mode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
    // A single instance serves one client at a time; the pipe mode also rejects remote clients.
    request.max_instances = 1;
    request.out_buffer = 4096;
    request.in_buffer = 4096;
    request.default_timeout_ms = 0;
    return request;
}

std::wstring pipe_security_sddl(std::wstring_view user_sid) {
    // A protected DACL that allows generic read and write only to the given SID, plus a medium
    // mandatory label with no-write-up.
    return L"D:P(A;;GRGW;;;" + std::wstring(user_sid) + L")S:(ML;;NW;;;ME)";
}

std::expected<PipeSecurity, OsError> PipeSecurity::for_current_user() {
    auto sid = current_user_sid_text();
    if (!sid) return std::unexpected(sid.error());
    PipeSecurity security;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(pipe_security_sddl(*sid).c_str(), SDDL_REVISION_1,
                                                              &security.descriptor_, nullptr)) {
        return std::unexpected(last_os_error());
    }
    security.attributes_.nLength = sizeof(SECURITY_ATTRIBUTES);
    security.attributes_.lpSecurityDescriptor = security.descriptor_;
    security.attributes_.bInheritHandle = FALSE;
    return security;
}

// Delegates to move assignment, which frees descriptor_ first if it is set.
PipeSecurity::PipeSecurity(PipeSecurity&& other) noexcept { *this = std::move(other); }

PipeSecurity& PipeSecurity::operator=(PipeSecurity&& other) noexcept {
    if (this != &other) {
        if (descriptor_) LocalFree(descriptor_);
        descriptor_ = other.descriptor_;
        attributes_ = other.attributes_;
        // The copied attributes are repointed at this object's descriptor, so they never refer to
        // the moved-from object.
        attributes_.lpSecurityDescriptor = descriptor_;
        other.descriptor_ = nullptr;
    }
    return *this;
}

PipeSecurity::~PipeSecurity() {
    if (descriptor_) LocalFree(descriptor_);
}

std::expected<UniqueHandle, OsError> create_pipe_instance(std::wstring_view name, PipeSecurity& security) {
    const PipeInstanceRequest request = pipe_instance_request();
    const std::wstring pipe_name(name);
    HANDLE pipe = CreateNamedPipeW(pipe_name.c_str(), request.open_mode, request.pipe_mode, request.max_instances,
                                   request.out_buffer, request.in_buffer, request.default_timeout_ms, security.get());
    if (pipe == INVALID_HANDLE_VALUE) return std::unexpected(last_os_error());
    return UniqueHandle(pipe);
}

}  // namespace veilmark
