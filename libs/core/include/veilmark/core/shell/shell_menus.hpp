// The items of the tray menu and of the floating button's menu.
#pragma once

#include <cstdint>
#include <vector>

namespace veilmark {

struct MenuEntry {
    std::uint16_t id = 0;
    std::uint8_t text = 0;  // text id, in the current language
    bool checked = false;
    bool separator = false;

    friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

// Settings, show or hide, the recovery tool, auto hide, start with Windows,
// about, a separator and exit.
std::vector<MenuEntry> tray_menu_entries(bool any_hidden, bool auto_hide_enabled, bool autostart_registered);

// Settings, a separator and exit.
std::vector<MenuEntry> float_menu_entries();

}  // namespace veilmark
