/*
 * Builds the entry lists for the tray menu and for the floating button's menu. Each entry pairs a
 * menu id with a text id.
 */
#include "veilmark/core/shell/shell_menus.hpp"

#include "veilmark/core/shell/agent_ids.hpp"
#include "veilmark/core/texts/texts.hpp"

namespace veilmark {

// The toggle entry's text follows any_hidden: it says show when something is hidden and hide
// otherwise. Only the auto-hide and autostart entries get a boolean, taken straight from the
// arguments.
std::vector<MenuEntry> tray_menu_entries(bool any_hidden, bool auto_hide_enabled, bool autostart_registered) {
    return {
        {menu_id::settings, text_id::settings},
        {menu_id::toggle_hidden, any_hidden ? text_id::show_windows : text_id::hide_windows},
        {menu_id::recovery_tool, text_id::recovery_tool},
        {menu_id::auto_hide, text_id::auto_hide, auto_hide_enabled},
        {menu_id::autostart, text_id::start_with_windows, autostart_registered},
        {menu_id::about, text_id::about},
        {.separator = true},
        {menu_id::exit, text_id::exit},
    };
}

// A shorter list: settings, a separator, then exit.
std::vector<MenuEntry> float_menu_entries() {
    return {
        {menu_id::settings, text_id::settings},
        {.separator = true},
        {menu_id::exit, text_id::exit},
    };
}

}  // namespace veilmark
