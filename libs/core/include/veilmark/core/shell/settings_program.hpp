// Finding the settings program beside core and opening it, optionally at
// one of its pages, after giving back any of its windows that core hid.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veilmark/common/config.hpp"
#include "veilmark/common/os_error.hpp"
#include "veilmark/core/shell/user_level.hpp"
#include "veilmark/core/targets/target_selection.hpp"

namespace veilmark {

class Notifier;

enum class SettingsPage : std::uint8_t { Restore, About };

// "restore" or "about".
std::string_view settings_page_argument(SettingsPage page);

// The first of the settings program's names (in the order of
// kSettingsProgramNames) that exists in the folder.
std::optional<std::filesystem::path> find_settings_program_in(
    const std::filesystem::path& folder, const std::function<bool(const std::filesystem::path&)>& exists);

// The process ids whose windows are the settings program's: the windows
// whose image path is the program's (ASCII case ignored), and the windows of
// `child_pids`, the processes the program started (its browser window
// belongs to one of them). Non-zero, ascending, each once.
std::vector<std::uint32_t> settings_program_window_pids(std::span<const WindowInfo> windows,
                                                        std::string_view program_path,
                                                        std::span<const std::uint32_t> child_pids);

#ifdef _WIN32
// The settings program beside the running executable; none when the
// executable's folder cannot be read or neither program is there.
std::optional<std::filesystem::path> find_settings_program();

// Starts the settings program with the page as its only argument (none
// without a page); it is not waited for.
std::expected<void, OsError> start_settings_program(const std::filesystem::path& program,
                                                    std::optional<SettingsPage> page);

// Starts the settings program for the user: as it is when core is not
// elevated, else at the user's level with the shell's token. When that cannot
// be done it is not started at all: the reason is logged and shown in a box
// (in the language of core's texts), and the result is success, since the
// user has been told. An error only for a plain start that failed.
std::expected<void, OsError> start_settings_program_for_user(const std::filesystem::path& program,
                                                             std::optional<SettingsPage> page, bool elevated,
                                                             BoxWait wait);

// The processes started by a running copy of the program at that path (its
// browser window's process), from a fresh process list.
std::vector<std::uint32_t> live_settings_program_children_of(std::string_view program_path);

// What opening the settings needs from the agent.
struct SettingsOpening {
    const Notifier& notifier;
    // Gives back every hidden window of those processes; how many records went.
    std::function<std::size_t(std::span<const std::uint32_t>)> release_pids;
    // After windows were given back: rewrite the recovery file, refresh the tray.
    std::function<void()> after_release;
    // Whether a stop or the end of the session began (it may come during
    // the release): then no settings program is started.
    std::function<bool()> stopped;
    std::function<std::optional<std::filesystem::path>()> find_program = find_settings_program;
    std::function<std::vector<WindowInfo>()> list_windows;  // empty: enumerate_windows
    std::function<std::vector<std::uint32_t>(std::string_view)> program_children =
        live_settings_program_children_of;
    // Whether core runs elevated (its token is full).
    std::function<bool()> elevated = own_token_full;
};

// Opens the settings program, optionally at a page, after giving back its
// windows that core hid, at the user's level (its box never holds up the
// caller). A missing program is logged and notified (whatever the
// notification settings say); a program that cannot start is logged.
void open_settings_app(std::optional<SettingsPage> page, const SettingsOpening& opening);
#endif

}  // namespace veilmark
