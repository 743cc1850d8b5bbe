/*
 * Decides whether an elevated process may open the settings, and words the messages for when it
 * may not. decide_level chooses between running as is, restarting at the user's level, and
 * refusing. split_level_marker pulls the marker that tags such a restart out of the arguments. The
 * text functions fill the reason and error placeholders for the chosen language, with Simplified
 * Chinese as the fallback and as the log language.
 */
#include "veilmark/core/shell/user_level.hpp"

#include <array>

#include "veilmark/core/texts/texts.hpp"

namespace veilmark {

// An unknown elevation type counts as elevated, so an unclear case takes the stricter path.
bool runs_elevated(TokenElevationType type) {
    return type == TokenElevationType::Full || type == TokenElevationType::Unknown;
}

LevelStep decide_level(bool elevated, Starter starter, ShellToken shell) {
    if (!elevated) return LevelStep::AsIs;
    // A start that was already made at the user's level and still finds
    // itself elevated must not try again: it would only loop.
    if (starter == Starter::SecondStart) return LevelStep::Refuse;
    // A shell whose token is not full can lend its ordinary rights for the restart; any other
    // shell state means refusal.
    return shell == ShellToken::NotFull ? LevelStep::AtUserLevel : LevelStep::Refuse;
}

// A child that still has a full token must not run.
bool child_may_run(bool child_full) { return !child_full; }

// Every copy of the marker is removed and sets marked; the other arguments keep their order.
LevelArguments split_level_marker(std::span<const std::string> arguments) {
    LevelArguments split;
    for (const std::string& argument : arguments) {
        if (argument == kUserLevelMarker) split.marked = true;
        else split.rest.push_back(argument);
    }
    return split;
}

namespace {

// ZhCN, and any case the inner switches do not return from, falls through to the Simplified
// Chinese texts. The StartFailed texts keep an {error} placeholder for the caller to fill.
std::string_view reason_text(UiLanguage language, UserLevelFailure failure) {
    switch (language) {
        case UiLanguage::En:
            switch (failure) {
                case UserLevelFailure::ShellMissing:
                    return "the desktop shell (Explorer) was not found, so its ordinary rights could not be used";
                case UserLevelFailure::ShellElevated: return "the desktop shell itself runs as administrator";
                case UserLevelFailure::ChildElevated:
                    return "the settings program started for you still had administrator rights and was ended";
                case UserLevelFailure::StartFailed: return "starting it with ordinary rights failed ({error})";
            }
            break;
        case UiLanguage::ZhTW:
            switch (failure) {
                case UserLevelFailure::ShellMissing: return "找不到桌面殼層（檔案總管），無法借用其一般權限";
                case UserLevelFailure::ShellElevated: return "桌面殼層本身以系統管理員身分執行";
                case UserLevelFailure::ChildElevated: return "以一般權限啟動的設定程式仍具有系統管理員權限，已將其結束";
                case UserLevelFailure::StartFailed: return "以一般權限啟動失敗（{error}）";
            }
            break;
        case UiLanguage::ZhCN: break;
    }
    switch (failure) {
        case UserLevelFailure::ShellMissing: return "找不到桌面外壳（资源管理器），无法借用其普通权限";
        case UserLevelFailure::ShellElevated: return "桌面外壳本身以管理员身份运行";
        case UserLevelFailure::ChildElevated: return "以普通权限启动的设置程序仍带有管理员权限，已将其结束";
        case UserLevelFailure::StartFailed: return "以普通权限启动失败（{error}）";
    }
    // Reached only for a failure value outside the listed ones, and gives an empty view.
    return {};
}

// Each text keeps a {reason} placeholder for the reason sentence.
std::string_view refused_text(UiLanguage language) {
    switch (language) {
        case UiLanguage::En:
            return "Veilmark is running as administrator. For your safety the settings open only with ordinary "
                   "rights, and this time that was not possible: {reason}.\n\n"
                   "Exit Veilmark, start it again normally (not with \"Run as administrator\"), then open the "
                   "settings.";
        case UiLanguage::ZhTW:
            return "Veilmark 正以系統管理員身分執行。為了安全，設定介面只以一般權限開啟，但這次無法做到：{reason}。\n\n"
                   "請結束 Veilmark，再以一般方式（不選「以系統管理員身分執行」）啟動它，然後開啟設定。";
        case UiLanguage::ZhCN: break;
    }
    return "Veilmark 正以管理员身份运行。为安全起见，设置界面只以普通权限打开，但这次无法做到：{reason}。\n\n"
           "请退出 Veilmark，再以普通方式（不选“以管理员身份运行”）启动它，然后打开设置。";
}

}  // namespace

std::string core_settings_refused_text(UiLanguage language, UserLevelFailure failure, std::string_view detail) {
    const std::string reason = fill_placeholders(reason_text(language, failure), std::array{TextArg{"error", detail}});
    return fill_placeholders(refused_text(language), std::array{TextArg{"reason", reason}});
}

// This text has no placeholders and is returned as is.
std::string_view settings_elevated_text(UiLanguage language) {
    switch (language) {
        case UiLanguage::En:
            return "The settings cannot open while running as administrator: for your safety they run only with "
                   "ordinary rights, and they could not be started again that way.\n\n"
                   "Start Veilmark normally (not with \"Run as administrator\"), then open the settings from its "
                   "tray icon.";
        case UiLanguage::ZhTW:
            return "設定程式以系統管理員身分執行時無法開啟：為了安全，設定介面只以一般權限執行，而這次無法以一般權限重新啟動它。\n\n"
                   "請以一般方式（不選「以系統管理員身分執行」）啟動 Veilmark，再從通知區域圖示開啟設定。";
        case UiLanguage::ZhCN: break;
    }
    return "设置程序以管理员身份运行时无法打开：为安全起见，设置界面只以普通权限运行，而这次无法以普通权限重新启动它。\n\n"
           "请以普通方式（不选“以管理员身份运行”）启动 Veilmark，再从托盘图标打开设置。";
}

// Always in Simplified Chinese, whatever the interface language is, so log lines read the same
// everywhere.
std::string user_level_failure_log_text(UserLevelFailure failure, std::string_view detail) {
    std::string text(reason_text(UiLanguage::ZhCN, failure));
    return fill_placeholders(text, std::array{TextArg{"error", detail}});
}

}  // namespace veilmark
