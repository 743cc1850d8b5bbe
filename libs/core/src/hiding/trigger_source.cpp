/*
 * Maps each trigger source to the Chinese label that opens the restore log lines. A value that
 * matches no case gets an empty label.
 */
#include "veilmark/core/hiding/trigger_source.hpp"

namespace veilmark {

std::string_view trigger_source_text(TriggerSource source) {
    switch (source) {
        case TriggerSource::Hotkey: return "热键";
        case TriggerSource::MouseButton: return "鼠标按键";
        case TriggerSource::ScreenCorner: return "移动到屏幕四角";
        case TriggerSource::Idle: return "空闲自动隐藏";
        case TriggerSource::TrayClick: return "单击托盘图标";
        case TriggerSource::TrayMenu: return "托盘菜单";
        case TriggerSource::FloatingButton: return "悬浮窗";
        case TriggerSource::SettingsProgram: return "配置程序";
        case TriggerSource::BeforeExit: return "核心退出前";
    }
    // Reached only for a value that no case names.
    return "";
}

}  // namespace veilmark
