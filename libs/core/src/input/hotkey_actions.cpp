/*
 * Turns a hotkey id back into the HotkeyAction whose numeric value equals it and calls the
 * matching operation on the target. The Close action quits with kCloseHotkeyQuitReason.
 */
#include "veilmark/core/input/hotkey_actions.hpp"

#include "veilmark/core/input/hotkey_registration.hpp"

namespace veilmark {

bool dispatch_hotkey_action(std::uint64_t id, HotkeyActionTarget& target) {
    switch (id) {
        case static_cast<std::uint64_t>(HotkeyAction::Hide): target.toggle_hidden(); return true;
        case static_cast<std::uint64_t>(HotkeyAction::Close): target.quit(kCloseHotkeyQuitReason); return true;
        case static_cast<std::uint64_t>(HotkeyAction::HideOnly): target.trigger_hide(); return true;
        case static_cast<std::uint64_t>(HotkeyAction::ShowOnly): target.show_all(); return true;
        case static_cast<std::uint64_t>(HotkeyAction::HideForeground): target.hide_foreground(); return true;
        // An id that matches no action returns false and calls nothing on the target.
        default: return false;
    }
}

}  // namespace veilmark
