/*
 * Thin Win32 helpers: an owning process handle, conversion of BOOL results and OpenProcess
 * failures into OsError from the last error, and conversion between UTF-16 wide text and UTF-8
 * strings. process_image_path and decode_console_output build on these helpers. They turn any
 * failure into nullopt or a lossy fallback instead of an error.
 */
#include "veilmark/core/platform/win32.hpp"

#include <shlobj.h>

#include <climits>

#include "veilmark/common/utf8.hpp"

namespace veilmark {
namespace {

// Reinterprets the wide units in place as UTF-16, which relies on the assertion that wchar_t is 16
// bits, as on Windows.
std::u16string_view as_utf16(std::wstring_view units) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    return {reinterpret_cast<const char16_t*>(units.data()), units.size()};
}

}  // namespace

// Closes the held handle, if valid, before taking the new one, so a reset never leaks the old
// handle.
void UniqueHandle::reset(HANDLE handle) {
    if (valid()) close_handle(handle_);
    handle_ = handle;
}

std::expected<UniqueHandle, OsError> open_process(DWORD access, DWORD pid) {
    HANDLE handle = OpenProcess(access, FALSE, pid);
    if (handle == nullptr) return std::unexpected(last_os_error());
    return UniqueHandle(handle);
}

std::expected<void, OsError> win32_result(BOOL result) {
    if (result == 0) return std::unexpected(last_os_error());
    return {};
}

void close_handle(HANDLE handle) { CloseHandle(handle); }

std::string wide_to_string(std::wstring_view units) { return utf16_to_utf8(as_utf16(units)); }

std::optional<std::string> wide_to_string_strict(std::wstring_view units) {
    return utf16_to_utf8_strict(as_utf16(units));
}

std::wstring string_to_wide(std::string_view text) {
    const std::u16string units = utf8_to_utf16(text);
    return std::wstring(units.begin(), units.end());
}

std::optional<std::string> process_image_path(DWORD pid) {
    if (pid == 0) return std::nullopt;
    auto process = open_process(PROCESS_QUERY_LIMITED_INFORMATION, pid);
    if (!process) return std::nullopt;
    wchar_t buffer[1024];
    // Length goes in as the buffer size in characters and comes back as the count written, without
    // the terminating null.
    DWORD length = 1024;
    const BOOL ok = QueryFullProcessImageNameW(process->get(), 0, buffer, &length);
    process->reset();
    if (!ok) return std::nullopt;
    return wide_to_string(std::wstring_view(buffer, length));
}

std::string decode_console_output(std::string_view bytes) { return decode_console_output(bytes, CP_ACP); }

std::string decode_console_output(std::string_view bytes, UINT code_page) {
    if (bytes.empty()) return {};
    // MultiByteToWideChar takes an int count, so input longer than INT_MAX skips it.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return utf8_lossy(bytes);
    const int byte_count = static_cast<int>(bytes.size());
    // The first pass only measures the output. MB_ERR_INVALID_CHARS makes bytes that are invalid
    // in the code page fail the call, which then drops to utf8_lossy instead of inserting
    // replacement characters.
    const int needed = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), byte_count, nullptr, 0);
    if (needed <= 0) return utf8_lossy(bytes);
    std::wstring units(static_cast<std::size_t>(needed), L'\0');
    const int written =
        MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), byte_count, units.data(), needed);
    if (written <= 0) return utf8_lossy(bytes);
    units.resize(static_cast<std::size_t>(written));
    return wide_to_string(units);
}

std::expected<void, OsError> post_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return win32_result(PostMessageW(window, message, wparam, lparam));
}

std::expected<void, OsError> destroy_window(HWND window) { return win32_result(DestroyWindow(window)); }

bool is_user_admin() { return IsUserAnAdmin() != FALSE; }

}  // namespace veilmark
