// Which windows a hide takes: the window rules, the process rules, the
// foreground window and the settings program's own windows, with the
// whitelist marking the windows that must stay untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "veilmark/common/config.hpp"
#include "veilmark/common/recovery_types.hpp"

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

// A hide target for a listed window, to be shown again plainly.
Target target_from_window(const WindowInfo& window);

// Picks the targets from the window list (as enumerate_windows gives it).
// `foreground` is the foreground window's handle, 0 when there is none.
// Window rules that are found keep the window's current title, and a rule
// found again by title also its handle and process id; these updates change
// only the given configuration. Whitelisted (ignore_hide) targets stay in the
// list with restore mode Skip.
TargetSelection select_targets(Config& config, std::span<const WindowInfo> windows,
                               std::int64_t foreground);

// The log lines of a selection, one per rule that needs one: a debug line for
// a rule found again, a warning for a rule that found nothing.
void log_window_rule_statuses(std::span<const WindowRule> rules,
                              std::span<const WindowRuleStatus> statuses);

}  // namespace veilmark
