/*
 * Turns the hook counters of a finished key capture into one log line, choosing the level by how
 * the hook behaved.
 */
#include "commands/capture_diagnostics.hpp"

namespace veilmark::config {

CaptureDiagnosis capture_diagnosis(std::uint32_t calls, std::uint32_t passed, std::uint32_t foreground_pid) {
    // Checked first, so 0 calls with 0 passed gives the hook-never-called warning rather than the
    // all-let-through one.
    if (calls == 0)
        return {LogLevel::Warn,
                "本次录制期间键盘钩子一次都没被调用：钩子可能没真正装上、已被系统摘除，或被其他程序（输入法 / 安全软件 / "
                "按键映射工具）装在更前面的钩子截住了"};
    if (calls == passed)
        return {LogLevel::Warn, "本次录制期间键盘钩子收到 " + std::to_string(calls) +
                                    " 次按键，但每次都判定本程序不在前台，按键全部放行；录制因此收不到任何按键（前台窗口 PID=" +
                                    std::to_string(foreground_pid) + "）"};
    return {LogLevel::Debug, "本次录制期间键盘钩子收到 " + std::to_string(calls) + " 次按键，其中 " +
                                 std::to_string(passed) + " 次因本程序不在前台而放行"};
}

// Only Debug goes to the debug log; any other level is written as a warning.
void log_capture_diagnosis(const CaptureDiagnosis& diagnosis) {
    if (diagnosis.level == LogLevel::Debug)
        log_debug(diagnosis.text);
    else
        log_warn(diagnosis.text);
}

}  // namespace veilmark::config
