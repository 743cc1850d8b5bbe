// Numbers the agent window shares with the tray icon, the floating button
// and their menus: window messages, timer ids and menu command ids.
#pragma once

#include <cstdint>

namespace veilmark {

// Messages to the agent window (WM_APP is 0x8000).
inline constexpr std::uint32_t kWmApp = 0x8000;
inline constexpr std::uint32_t WM_AGENT_IPC_REQUEST = kWmApp + 1;
inline constexpr std::uint32_t WM_AGENT_TRAY = kWmApp + 2;
inline constexpr std::uint32_t WM_AGENT_MOUSE_TRIGGER = kWmApp + 3;
inline constexpr std::uint32_t WM_AGENT_FLOAT = kWmApp + 4;
inline constexpr std::uint32_t WM_AGENT_KEY_BINDING = kWmApp + 5;
inline constexpr std::uint32_t WM_AGENT_WIN_EVENT = kWmApp + 6;
inline constexpr std::uint32_t WM_HOOKS_CONTROL = kWmApp + 7;
// Posted by the effects worker when it hands a freeze back.
inline constexpr std::uint32_t WM_AGENT_FREEZE_HANDED_BACK = kWmApp + 8;

// wParam of WM_AGENT_FLOAT.
inline constexpr std::uintptr_t kFloatToggle = 0;
inline constexpr std::uintptr_t kFloatMenu = 1;

// Timers of the agent window.
inline constexpr std::uintptr_t TIMER_SMOKE = 10;
inline constexpr std::uintptr_t TIMER_AUTO_HIDE = 11;
inline constexpr std::uintptr_t TIMER_MONITOR_LEASE = 12;
inline constexpr std::uintptr_t TIMER_TRAY_RETRY = 13;
inline constexpr std::uintptr_t TIMER_TRAY_CLICK = 14;
// While process effects are held back, or commands of core are still on
// their way to windows: the agent looks at them again.
inline constexpr std::uintptr_t TIMER_FOLLOW_UP = 15;

inline constexpr std::uint32_t kTrayRetryPeriodMs = 2000;
inline constexpr std::uint32_t kTrayRetryLimit = 30;

// Command ids of the tray and floating-button menus.
namespace menu_id {
inline constexpr std::uint16_t settings = 1001;
inline constexpr std::uint16_t toggle_hidden = 1002;
inline constexpr std::uint16_t exit = 1003;
inline constexpr std::uint16_t autostart = 1004;
inline constexpr std::uint16_t recovery_tool = 1005;
inline constexpr std::uint16_t about = 1006;
inline constexpr std::uint16_t auto_hide = 1007;
}  // namespace menu_id

}  // namespace veilmark
