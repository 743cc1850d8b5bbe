// Windows body of OsError: GetLastError codes and FormatMessageW texts.
#include <windows.h>

#include <string>
#include <string_view>

#include "veilmark/common/os_error.hpp"
#include "veilmark/common/utf8.hpp"

namespace veilmark {
namespace {

bool is_blank(wchar_t c) { return c == L' ' || c == L'\r' || c == L'\n' || c == L'\t'; }

}  // namespace

// Groups the codes for a missing file, folder, drive, network path or share.
bool OsError::not_found() const {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_DRIVE ||
           code == ERROR_BAD_NETPATH || code == ERROR_BAD_NET_NAME;
}

OsError os_error(std::uint32_t code) {
    wchar_t* buffer = nullptr;
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and store its address
    // through the buffer argument; LocalFree releases it below. Language 0 lets the system choose.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    OsError error{code, {}};
    if (length == 0 || buffer == nullptr) {
        // When no text can be had, the code is still kept and the message names both numbers.
        const DWORD format_error = GetLastError();
        error.message = "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
                        std::to_string(format_error) + ")";
        return error;
    }
    std::wstring_view text(buffer, length);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    error.message = utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
    LocalFree(buffer);
    return error;
}

OsError last_os_error() { return os_error(GetLastError()); }

}  // namespace veilmark
