// Which windows a hide takes: the window rules, the process rules, the
// foreground window and the settings program's own windows, with the
// whitelist marking the windows that must stay untouched.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "veilmark/common/config.hpp"
#include "veilmark/common/recovery_types.hpp"
#include "veilmark/core/targets/process_snapshot.hpp"

namespace veilmark {

// What became of one window rule.
enum class WindowRuleOutcome : std::uint8_t {
    HandleValid = 0,  // the bound handle still names the rule's window
    Rematched = 1,    // found again by title; the rule now holds the new handle
    NoMatch = 2,      // nothing found, nothing taken
    Pattern = 3,      // a pattern rule; `matched` windows taken
};

struct WindowRuleStatus {
    WindowRuleOutcome outcome = WindowRuleOutcome::NoMatch;
    std::size_t matched = 0;  // pattern rules only

    friend bool operator==(const WindowRuleStatus&, const WindowRuleStatus&) = default;
};

struct TargetSelection {
    std::vector<Target> targets;                 // one per window handle
    std::vector<WindowRuleStatus> rule_statuses;  // one per window rule, in order
};

// The settings program's file names.
inline constexpr std::array<std::string_view, 2> kSettingsProgramNames{"config.exe", "veilmark-config.exe"};

// One of those names, ignoring ASCII case.
bool is_settings_program_name(std::string_view process);

// The settings program shows its page in a browser window, which belongs to
// a process that the program started. These are the processes whose parent
// has a settings program's name (and that did not start before it).
std::vector<std::uint32_t> settings_program_children(const ProcessSnapshot& snapshot,
                                                     const ProcessStartTime& start_time);

// The same for the running system (none where there is no process list).
std::vector<std::uint32_t> live_settings_program_children();

// Asked at most once per selection, and only when it takes the settings
// program's windows.
using SettingsProgramChildren = std::function<std::vector<std::uint32_t>()>;

// A hide target for a listed window, to be shown again plainly.
Target target_from_window(const WindowInfo& window);

// Picks the targets from the window list (as enumerate_windows gives it).
// `foreground` is the foreground window's handle, 0 when there is none.
// Window rules that are found keep the window's current title, and a rule
// found again by title also its handle and process id; these updates change
// only the given configuration. Whitelisted (ignore_hide) targets stay in the
// list with restore mode Skip. The settings program's windows are those of
// a process with its name and those of `settings_children`.
TargetSelection select_targets(Config& config, std::span<const WindowInfo> windows, std::int64_t foreground,
                               const SettingsProgramChildren& settings_children =
                                   SettingsProgramChildren(live_settings_program_children));

// The log lines of a selection, one per rule that needs one: a debug line for
// a rule found again, a warning for a rule that found nothing.
void log_window_rule_statuses(std::span<const WindowRule> rules,
                              std::span<const WindowRuleStatus> statuses);

}  // namespace veilmark
