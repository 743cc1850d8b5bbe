// What the settings program may take from its surroundings when it starts
// its window and opens folders and links.
//
// An elevated settings program (started by an elevated core) must not run
// anything a non-elevated program of the same user chose: such a program can
// set the environment, write the per-user registry (App Paths, class
// handlers) and any file in %TEMP%. So an elevated start reads no VEILMARK_*
// variable, ignores the per-user App Paths entries, takes the browser only
// from the machine-wide registration (none: it warns and ends), and opens
// folders with explorer.exe from the Windows folder and links with that
// browser, never through the shell's class handlers.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veilmark::config {

// The process token's elevation type; Unknown when it could not be read.
enum class TokenElevationType { Default, Full, Limited, Unknown };

// Elevated above the user's other programs: a full token of a split
// (UAC) pair. A token that cannot be read counts as elevated, so nothing
// of the user's choosing is trusted by mistake.
bool runs_elevated(TokenElevationType type);

enum class AppPathsScope { User, Machine };

// The system as the policy reads it; each source is asked only when the
// policy allows it (a test records which were asked).
struct LaunchSources {
    // An environment variable's value; none when unset or empty.
    std::function<std::optional<std::string>(std::string_view name)> variable;
    // The program an App Paths entry registers, when it exists on disk.
    std::function<std::optional<std::filesystem::path>(AppPathsScope scope, std::string_view exe)> app_path;
};

// The variables of the test mode and the browser choice.
inline constexpr std::string_view kShellVariable = "VEILMARK_SHELL";
inline constexpr std::string_view kShellUrlFileVariable = "VEILMARK_SHELL_URL_FILE";
inline constexpr std::string_view kBrowserVariable = "VEILMARK_BROWSER";

enum class PageFace {
    Headless,        // test mode: no window, the URL announced
    Browser,         // an app window of the chosen browser
    DefaultBrowser,  // no Edge or Chrome: the shell opens the address
    Refused,         // elevated without a machine-wide browser: warn and end
};

struct LaunchPlan {
    bool elevated = false;
    PageFace face = PageFace::Refused;
    // Browser: the program. Elevated: also the one that opens links.
    std::optional<std::filesystem::path> browser;
    // Headless: the file that receives the URL; none: standard output.
    std::optional<std::filesystem::path> url_file;
    // Folders and links open without the shell (elevated).
    bool direct_open = false;
};

// Not elevated: VEILMARK_SHELL "headless" (with VEILMARK_SHELL_URL_FILE),
// else VEILMARK_BROWSER, else msedge.exe then chrome.exe from App Paths
// (the user's entry before the machine's), else the default browser.
// Elevated: msedge.exe then chrome.exe from the machine's App Paths only,
// else refused; no variable is read.
LaunchPlan plan_launch(bool elevated, const LaunchSources& sources);

// A program started directly, with its arguments.
struct DirectStart {
    std::filesystem::path program;
    std::vector<std::string> arguments;
};

// A folder through <Windows folder>\explorer.exe (the folder from the
// system, not from the environment, which the user can set).
DirectStart folder_start(const std::filesystem::path& windows_folder, const std::filesystem::path& folder);
// A link through the browser; "--" ends the browser's switches, so the
// link is never read as one.
DirectStart link_start(const std::filesystem::path& browser, const std::string& link);

// The warning when an elevated start finds no machine-wide browser.
inline constexpr std::string_view kNoMachineBrowserText =
    "设置程序以管理员身份运行，但系统范围内未注册 Edge 或 Chrome 浏览器；为安全起见不使用其他浏览器，设置程序退出";

}  // namespace veilmark::config
