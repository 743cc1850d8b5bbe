// What caused a hide or a show, as log lines name it.
#pragma once

#include <cstdint>
#include <string_view>

namespace veilmark {

enum class TriggerSource : std::uint8_t {
    Hotkey = 0,
    MouseButton = 1,
    ScreenCorner = 2,
    Idle = 3,
    TrayClick = 4,
    TrayMenu = 5,
    FloatingButton = 6,
    SettingsProgram = 7,
    BeforeExit = 8,
};

// "热键", "鼠标按键", ... "核心退出前".
std::string_view trigger_source_text(TriggerSource source);

}  // namespace veilmark
