// What the settings program takes from its surroundings when it starts its
// window. It serves its page only at the user's own level (an elevated start
// starts itself again at that level or ends before it reads any of this), so
// everything here is the user's own to choose.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veilmark::config {

enum class AppPathsScope { User, Machine };

// The system as the policy reads it (a test records which were asked).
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
};

struct LaunchPlan {
    PageFace face = PageFace::DefaultBrowser;
    // Browser: the program.
    std::optional<std::filesystem::path> browser;
    // Headless: the file that receives the URL; none: standard output.
    std::optional<std::filesystem::path> url_file;
};

// VEILMARK_SHELL "headless" (with VEILMARK_SHELL_URL_FILE), else
// VEILMARK_BROWSER, else msedge.exe then chrome.exe from App Paths (the
// user's entry before the machine's), else the default browser.
LaunchPlan plan_launch(const LaunchSources& sources);

}  // namespace veilmark::config
