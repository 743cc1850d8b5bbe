// How core creates its pipe: the instance settings and the security
// descriptor asked of the system. Kept apart so that tests can check what is
// asked for on systems (Wine) that do not enforce it. Windows only.
#pragma once

#include <windows.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "veilmark/common/os_error.hpp"
#include "veilmark/core/platform/win32.hpp"

namespace veilmark {

struct PipeInstanceRequest {
    DWORD open_mode = 0;
    DWORD pipe_mode = 0;
    DWORD max_instances = 0;
    DWORD out_buffer = 0;
    DWORD in_buffer = 0;
    DWORD default_timeout_ms = 0;
};

// Duplex and overlapped; the first instance of the name (so that a process
// that took the name first is noticed, not joined); byte mode, blocking,
// local clients only; one instance; 4096-byte buffers.
PipeInstanceRequest pipe_instance_request();

// The pipe's security in SDDL: a protected DACL whose one entry gives read
// and write to the user, and a Medium mandatory label with no-write-up, so
// that a non-elevated settings program of the same user still reaches an
// elevated core.
std::wstring pipe_security_sddl(std::wstring_view user_sid);

// A security descriptor made from pipe_security_sddl for the current user,
// with its security attributes (handles not inherited). Freed by the destructor.
class PipeSecurity {
public:
    // On failure, get() is null and the system default applies.
    static std::expected<PipeSecurity, OsError> for_current_user();
    PipeSecurity() = default;
    PipeSecurity(PipeSecurity&& other) noexcept;
    PipeSecurity& operator=(PipeSecurity&& other) noexcept;
    PipeSecurity(const PipeSecurity&) = delete;
    PipeSecurity& operator=(const PipeSecurity&) = delete;
    ~PipeSecurity();

    SECURITY_ATTRIBUTES* get() { return descriptor_ ? &attributes_ : nullptr; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// Creates one instance of the named pipe with pipe_instance_request().
std::expected<UniqueHandle, OsError> create_pipe_instance(std::wstring_view name, PipeSecurity& security);

}  // namespace veilmark
