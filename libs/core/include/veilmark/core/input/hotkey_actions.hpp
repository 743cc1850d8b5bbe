// What the agent window does with WM_HOTKEY and with a key binding of the
// keyboard hook: both carry a HotkeyAction id and lead to the same action,
// always with the hotkey as the trigger source.
#pragma once

#include <cstdint>
#include <string_view>

namespace veilmark {

// The quit reason of the close hotkey.
inline constexpr std::string_view kCloseHotkeyQuitReason = "关闭热键";

// The agent's five hotkey actions.
class HotkeyActionTarget {
public:
    virtual ~HotkeyActionTarget() = default;
    virtual void toggle_hidden() = 0;
    virtual void quit(std::string_view reason) = 0;
    virtual void trigger_hide() = 0;
    virtual void show_all() = 0;
    virtual void hide_foreground() = 0;
};

// Runs the action of the id (1 hide toggle, 2 quit, 3 hide only, 4 show
// only, 5 hide foreground); any other id does nothing. Returns whether an
// action ran.
bool dispatch_hotkey_action(std::uint64_t id, HotkeyActionTarget& target);

}  // namespace veilmark
