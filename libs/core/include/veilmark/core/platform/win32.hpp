// Thin wrappers over the Windows calls that several parts of core share,
// with one fixed behaviour each. Windows only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "veilmark/common/os_error.hpp"
#include "veilmark/core/platform/time_and_paths.hpp"

namespace veilmark {

// Owns a kernel handle; both null and INVALID_HANDLE_VALUE count as empty.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    explicit operator bool() const { return valid(); }
    HANDLE release() {
        HANDLE handle = handle_;
        handle_ = nullptr;
        return handle;
    }
    void reset(HANDLE handle = nullptr);

private:
    HANDLE handle_ = nullptr;
};

// OpenProcess(access, not inheritable, pid).
std::expected<UniqueHandle, OsError> open_process(DWORD access, DWORD pid);

// Success for a non-zero BOOL, else the last OS error.
std::expected<void, OsError> win32_result(BOOL result);

// CloseHandle; the result is ignored.
void close_handle(HANDLE handle);

// UTF-16 to UTF-8; every unpaired surrogate becomes U+FFFD. Never fails.
std::string wide_to_string(std::wstring_view units);
// The same, but none when the units hold an unpaired surrogate.
std::optional<std::string> wide_to_string_strict(std::wstring_view units);
// UTF-8 to UTF-16 (invalid bytes read as U+FFFD).
std::wstring string_to_wide(std::string_view text);

// The full Win32 path of a process's image; none for pid 0, for a process
// that cannot be opened for limited query access, or when the query fails
// (also for a path longer than 1024 UTF-16 units).
std::optional<std::string> process_image_path(DWORD pid);

// Output of a console program: read in the system ANSI code page when the
// bytes are valid there, else as UTF-8 with invalid sequences replaced.
std::string decode_console_output(std::string_view bytes);
// The same with the code page given.
std::string decode_console_output(std::string_view bytes, UINT code_page);

std::expected<void, OsError> post_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
std::expected<void, OsError> destroy_window(HWND window);

// IsUserAnAdmin().
bool is_user_admin();

}  // namespace veilmark
