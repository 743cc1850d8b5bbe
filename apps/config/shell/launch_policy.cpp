/*
 * Turns environment variables and App Paths lookups into a launch plan, asking the sources in a
 * fixed order and stopping at the first answer.
 */
#include "shell/launch_policy.hpp"

#include <array>

#include "veilmark/common/file_system.hpp"

namespace veilmark::config {

namespace {

constexpr std::array<std::string_view, 2> kBrowsers = {"msedge.exe", "chrome.exe"};

std::optional<std::filesystem::path> registered_browser(const LaunchSources& sources) {
    for (std::string_view exe : kBrowsers) {
        if (auto user = sources.app_path(AppPathsScope::User, exe)) return user;
        if (auto machine = sources.app_path(AppPathsScope::Machine, exe)) return machine;
    }
    return std::nullopt;
}

}  // namespace

LaunchPlan plan_launch(const LaunchSources& sources) {
    LaunchPlan plan;
    // Only the exact value "headless" selects test mode; any other value falls through to the
    // browser choice.
    if (sources.variable(kShellVariable) == "headless") {
        plan.face = PageFace::Headless;
        if (auto file = sources.variable(kShellUrlFileVariable)) plan.url_file = path_from_utf8(*file);
        return plan;
    }
    if (auto chosen = sources.variable(kBrowserVariable)) {
        plan.face = PageFace::Browser;
        plan.browser = path_from_utf8(*chosen);
        return plan;
    }
    plan.browser = registered_browser(sources);
    plan.face = plan.browser ? PageFace::Browser : PageFace::DefaultBrowser;
    return plan;
}

}  // namespace veilmark::config
