/*
 * Turns the config and the current window list into the targets to hide. Window rules come first
 * and are either patterns or rules bound to a handle. Then come process rules, the optional
 * foreground window and the optional settings-program windows with their child processes. After
 * that, repeated handles are dropped and whitelisted targets are marked Skip. Window rules are
 * updated in place when they are found again by title, so the config is changed. rule_statuses
 * lists one entry per window rule in config order, and log_window_rule_statuses reads them in that
 * order.
 */
#include "veilmark/core/targets/target_selection.hpp"

#include <algorithm>
#include <unordered_set>
#include <optional>

#include <re2/re2.h>

#include "veilmark/core/log/log.hpp"
#include "veilmark/core/targets/regex_cache.hpp"
#include "veilmark/core/targets/rule_matching.hpp"
#include "veilmark/core/platform/text_compare.hpp"
#include "veilmark/core/targets/whitelist.hpp"
#include "veilmark/core/targets/window_list.hpp"

namespace veilmark {
namespace {

// Gives the first window with this handle, or nullptr. The pointer refers into the span.
const WindowInfo* find_by_handle(std::span<const WindowInfo> windows, std::int64_t hwnd) {
    const auto it = std::ranges::find(windows, hwnd, &WindowInfo::hwnd);
    return it == windows.end() ? nullptr : &*it;
}

// A rule without a pattern: its bound window, or the window it is found
// again by; the rule follows the window it takes.
WindowRuleStatus select_by_window_rule(WindowRule& rule, std::span<const WindowInfo> windows,
                                       std::vector<Target>& targets) {
    const WindowInfo* window = nullptr;
    WindowRuleOutcome outcome = WindowRuleOutcome::NoMatch;
    if (rule.hwnd != 0) {
        const WindowInfo* bound = find_by_handle(windows, rule.hwnd);
        if (bound && bound_window_matches(rule, *bound)) {
            window = bound;
            outcome = WindowRuleOutcome::HandleValid;
        }
    }
    // Matching by title is tried only when the handle is 0 or no longer fits and the rule keeps a
    // real title. Otherwise one untitled window could take the rule.
    if (!window && is_real_title(rule.title)) {
        const auto it = std::ranges::find_if(
            windows, [&](const WindowInfo& w) { return title_rematch_matches(rule, w); });
        if (it != windows.end()) {
            window = &*it;
            outcome = WindowRuleOutcome::Rematched;
            // Binds the rule to the window it found, so the next selection takes the handle path
            // again.
            rule.hwnd = window->hwnd;
            rule.PID = window->PID;
        }
    }
    // With no match the rule is left as it was.
    if (!window) return {WindowRuleOutcome::NoMatch, 0};
    // The stored title follows the window, so a later rematch looks for its latest title.
    rule.title = window->title;
    targets.push_back(target_from_window(*window));
    return {outcome, 0};
}

WindowRuleStatus select_by_pattern_rule(const WindowRule& rule, std::span<const WindowInfo> windows,
                                        std::vector<Target>& targets) {
    // The outcome is always Pattern, even when the regex does not compile; in that case matched
    // stays 0.
    WindowRuleStatus status{WindowRuleOutcome::Pattern, 0};
    const CompiledRegex regex = cached_regex(*rule.regex);
    if (!regex) return status;
    for (const WindowInfo& window : windows) {
        if (!eligible_window(window, rule.include_untitled, rule.include_background)) continue;
        if (!regex_search(*regex, window.title)) continue;
        targets.push_back(target_from_window(window));
        ++status.matched;
    }
    return status;
}

void select_by_process_rule(const ProcessRule& rule, std::span<const WindowInfo> windows,
                            std::vector<Target>& targets) {
    for (const WindowInfo& window : windows)
        if (eligible_window(window, rule.include_untitled, rule.include_background) &&
            process_rule_matches(rule, window))
            targets.push_back(target_from_window(window));
}

void remove_duplicate_handles(std::vector<Target>& targets) {
    std::unordered_set<std::int64_t> seen;
    // The first Target with a handle is kept. Since the foreground window is added after the
    // rules, a rule's full entry wins over the bare foreground entry.
    std::erase_if(targets, [&](const Target& t) { return !seen.insert(t.hwnd).second; });
}

}  // namespace

bool is_settings_program_name(std::string_view process) {
    // Compares against each name in kSettingsProgramNames, ignoring ASCII case.
    return std::ranges::any_of(kSettingsProgramNames,
                               [&](std::string_view name) { return equals_ignore_ascii_case(process, name); });
}

std::vector<std::uint32_t> settings_program_children(const ProcessSnapshot& snapshot,
                                                     const ProcessStartTime& start_time) {
    std::vector<std::uint32_t> programs;
    for (const auto& [pid, name] : snapshot.names)
        if (pid != 0 && is_settings_program_name(name)) programs.push_back(pid);
    return direct_children(programs, snapshot.parents, start_time);
}

Target target_from_window(const WindowInfo& window) {
    return Target{.hwnd = window.hwnd,
                  .pid = window.PID,
                  .process_path = window.path,
                  .process = window.process,
                  .title = window.title,
                  .restore = RestoreMode::Show};
}

// Each window's Target starts with RestoreMode::Show, set by target_from_window.
TargetSelection select_targets(Config& config, std::span<const WindowInfo> windows, std::int64_t foreground,
                               const SettingsProgramChildren& settings_children) {
    TargetSelection selection;
    std::vector<Target>& targets = selection.targets;

    for (WindowRule& rule : config.window_rules)
        selection.rule_statuses.push_back(rule.regex ? select_by_pattern_rule(rule, windows, targets)
                                                     : select_by_window_rule(rule, windows, targets));

    for (const ProcessRule& rule : config.process_rules) select_by_process_rule(rule, windows, targets);

    if (config.setting.hide_current && foreground != 0) {
        if (const WindowInfo* window = find_by_handle(windows, foreground))
            targets.push_back(target_from_window(*window));
        else
            targets.push_back(Target{.hwnd = foreground});
    }

    if (config.setting.hide_config_after_hide) {
        // The child pids are fetched lazily, at most once, and only if some visible window does
        // not belong to a settings program. An empty callable yields no children.
        std::optional<std::unordered_set<std::uint32_t>> children;
        for (const WindowInfo& window : windows) {
            // Hidden windows are never taken here, whatever the rule flags say.
            if (!window.visible) continue;
            bool settings = is_settings_program_name(window.process);
            if (!settings && window.PID != 0) {
                if (!children) {
                    const std::vector<std::uint32_t> pids =
                        settings_children ? settings_children() : std::vector<std::uint32_t>{};
                    children.emplace(pids.begin(), pids.end());
                }
                settings = children->contains(window.PID);
            }
            if (settings) targets.push_back(target_from_window(window));
        }
    }

    remove_duplicate_handles(targets);

    const std::span<const WhitelistRule> whitelist =
        config.whitelist ? std::span<const WhitelistRule>(*config.whitelist) : std::span<const WhitelistRule>();
    for (Target& target : targets) {
        const std::string_view name =
            target.process.empty() ? file_name_of(target.process_path) : std::string_view(target.process);
        if (match_whitelist(whitelist, target.process_path, name, WhitelistKind::Hide))
            target.restore = RestoreMode::Skip;
    }
    return selection;
}

void log_window_rule_statuses(std::span<const WindowRule> rules,
                              std::span<const WindowRuleStatus> statuses) {
    // Only pairs up to the shorter of the two lists are logged. A rematch is logged at debug
    // level, no match as a warning, and the other outcomes are not logged.
    const std::size_t count = std::min(rules.size(), statuses.size());
    for (std::size_t i = 0; i < count; ++i) {
        switch (statuses[i].outcome) {
            case WindowRuleOutcome::Rematched:
                log_debug(describe_rule(i, rules[i]) + " 的句柄已失效（目标程序重启过），已重新匹配并更新规则");
                break;
            case WindowRuleOutcome::NoMatch:
                VEILMARK_LOG_WARN_AT(describe_rule(i, rules[i]) +
                                     " 未匹配到任何窗口（可能已关闭或标题已变），本次不隐藏它");
                break;
            case WindowRuleOutcome::HandleValid:
            case WindowRuleOutcome::Pattern:
                break;
        }
    }
}

}  // namespace veilmark
