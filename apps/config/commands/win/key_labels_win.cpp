/*
 * Names a virtual key as the current keyboard layout labels it, by way of the key's scan code.
 */
#include <windows.h>

#include "commands/key_labels.hpp"
#include "veilmark/core/platform/win32.hpp"

namespace veilmark::config {

std::optional<std::string> layout_key_name(std::uint16_t vk) {
    const UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
    if (scan == 0) return std::nullopt;
    wchar_t buffer[64] = {};
    // The scan code goes in bits 16 to 23, where GetKeyNameTextW expects it. A key with no scan
    // code or no name gives nullopt.
    const int length = GetKeyNameTextW(static_cast<LONG>((scan & 0xFF) << 16), buffer, 64);
    if (length <= 0) return std::nullopt;
    return wide_to_string(std::wstring_view(buffer, static_cast<std::size_t>(length)));
}

}  // namespace veilmark::config
