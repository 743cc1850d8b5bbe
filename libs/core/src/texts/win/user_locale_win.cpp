/*
 * Reads the Windows user default locale name and returns it as a narrow string, or nothing when
 * the call fails or the name is empty.
 */
#include <windows.h>

#include "veilmark/core/texts/texts.hpp"
#include "veilmark/core/platform/win32.hpp"

namespace veilmark {

std::optional<std::string> user_default_locale_name() {
    wchar_t buffer[LOCALE_NAME_MAX_LENGTH] = {};
    const int length = GetUserDefaultLocaleName(buffer, LOCALE_NAME_MAX_LENGTH);
    if (length <= 0) return std::nullopt;
    // The length counts the terminating null.
    std::wstring_view name(buffer, static_cast<std::size_t>(length) - 1);
    if (name.empty()) return std::nullopt;
    return wide_to_string(name);
}

}  // namespace veilmark
