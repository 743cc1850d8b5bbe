/*
 * Finds the settings program and the process ids of its windows, and gives the command-line word
 * for a settings page. The folder search tries each name in kSettingsProgramNames in order and
 * returns the first candidate the given exists check accepts.
 */
#include "veilmark/core/shell/settings_program.hpp"

#include <algorithm>

#include "veilmark/core/hiding/hidden_state.hpp"

namespace veilmark {

// Every page other than Restore maps to "about".
std::string_view settings_page_argument(SettingsPage page) {
    return page == SettingsPage::Restore ? "restore" : "about";
}

std::optional<std::filesystem::path> find_settings_program_in(
    const std::filesystem::path& folder, const std::function<bool(const std::filesystem::path&)>& exists) {
    // An empty folder gives no candidate, and exists is never called.
    if (folder.empty()) return std::nullopt;
    for (const std::string_view name : kSettingsProgramNames) {
        std::filesystem::path candidate = folder / std::filesystem::path(std::u8string(name.begin(), name.end()));
        if (exists(candidate)) return candidate;
    }
    return std::nullopt;
}

// Ids come from two sources: windows whose program path matches, and windows owned by one of the
// given child processes. A window with PID 0 is skipped. The sort and unique steps leave each id
// once, in ascending order.
std::vector<std::uint32_t> settings_program_window_pids(std::span<const WindowInfo> windows,
                                                        std::string_view program_path,
                                                        std::span<const std::uint32_t> child_pids) {
    std::vector<std::uint32_t> pids = pids_of_windows_with_path(windows, program_path);
    for (const WindowInfo& window : windows)
        if (window.PID != 0 && std::ranges::find(child_pids, window.PID) != child_pids.end())
            pids.push_back(window.PID);
    std::ranges::sort(pids);
    const auto [first, last] = std::ranges::unique(pids);
    pids.erase(first, last);
    return pids;
}

}  // namespace veilmark
