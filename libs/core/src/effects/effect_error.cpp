/*
 * Builds the log texts for effect and efficiency errors. Each error kind gets a fixed lead-in
 * followed by its detail. NTSTATUS values and negative exit codes are shown as hex. A failed
 * pssuspend run folds its trimmed output and error output into one detail line.
 */
#include "veilmark/core/effects/effect_error.hpp"

#include <cstdio>
#include <string_view>

namespace veilmark {

namespace {

// With upper set, the value prints as eight zero-padded capital digits, e.g. 0x1A gives
// "0000001A". Otherwise it prints unpadded in lower case, e.g. 0x1A gives "1a". Sixteen bytes hold
// either form plus the terminator.
std::string hex32(std::uint32_t value, bool upper) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, upper ? "%08X" : "%x", static_cast<unsigned>(value));
    return buffer;
}

// Returns an empty view when the text is all whitespace; otherwise trims both ends, e.g. "  ok\n"
// gives "ok".
std::string_view trim_space(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string EffectError::text() const {
    switch (kind) {
    case Kind::NtdllMissing: return "ntdll 中未找到 " + detail;
    case Kind::OpenProcess: return "OpenProcess 失败（需要 PROCESS_SUSPEND_RESUME 权限）: " + detail;
    case Kind::NtStatus: return detail + " 失败，NTSTATUS=0x" + hex32(static_cast<std::uint32_t>(status), true);
    case Kind::TrimFailed: return "清空工作集失败: " + detail;
    case Kind::PssuspendMissing: return std::string("未找到 ") + kPssuspendFileName;
    case Kind::PssuspendFailed: return "pssuspend64 执行失败: " + detail;
    }
    // Reached only for a kind value outside the listed cases, which then shows its bare detail.
    return detail;
}

EffectError EffectError::pssuspend_timed_out(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    // A whole number of seconds prints as seconds, e.g. 5000 gives "5s"; anything else prints as
    // milliseconds, e.g. 1500 gives "1500ms".
    const std::string span = ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
    return {Kind::PssuspendFailed, "运行超过 " + span + " 仍未结束，已强行终止", 0, true};
}

std::string EfficiencyError::text() const {
    if (kind == Kind::OpenProcess) return "OpenProcess 失败（需要 PROCESS_SET_INFORMATION 权限）: " + os_error_text;
    return "设置 EcoQoS 失败: " + os_error_text;
}

std::string exit_status_text(std::int32_t code) {
    // A negative code is shown as unsigned hex, e.g. -1 gives "0xffffffff"; a code of zero or
    // above prints in decimal.
    if (code < 0) return "exit code: 0x" + hex32(static_cast<std::uint32_t>(code), false);
    return "exit code: " + std::to_string(code);
}

EffectError pssuspend_exit_error(std::int32_t code, std::string_view output, std::string_view error_output) {
    const std::string_view out = trim_space(output);
    const std::string_view err = trim_space(error_output);
    // Output comes first, then error output after a full-width semicolon; either part is skipped
    // when empty. For example, code 2 with output "a" and error "b" gives "退出码 exit code: 2，a；b".
    std::string detail(out);
    if (!err.empty()) {
        if (!detail.empty()) detail += "；";
        detail += err;
    }
    std::string text = "退出码 " + exit_status_text(code);
    if (!detail.empty()) text += "，" + detail;
    return EffectError::pssuspend_failed(std::move(text));
}

}  // namespace veilmark
