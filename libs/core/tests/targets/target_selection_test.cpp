// Turning the rules into hide targets over a given window list.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "log_capture.hpp"
#include "veilmark/core/log/log.hpp"
#include "veilmark/core/targets/regex_cache.hpp"
#include "veilmark/core/targets/rule_matching.hpp"
#include "veilmark/core/targets/target_selection.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark {
namespace {

// Tests select_targets, which turns a Config's window rules, process rules, foreground setting and
// whitelist into an ordered list of targets over a given window list. Each case builds a fresh
// quiet Config, changes only what it tests, and runs it against the fixed kDesktop list. It then
// checks three things: the (hwnd, restore mode) pairs in order, the per-rule statuses, and the
// window rules afterwards. select_targets writes a new handle, PID and title back into the
// Config's window rules, so a second call on the same Config sees the updated rules. The last
// tests check how those statuses are logged and how a rule is labelled.
constexpr auto Show = RestoreMode::Show;
constexpr auto Skip = RestoreMode::Skip;

// Derives the process name as the part of the path after the last backslash, so
// "C:\Windows\notepad.exe" gives "notepad.exe". An empty path or one without a backslash is used
// whole, so window 61's process is "".
WindowInfo window(std::int64_t hwnd, std::string title, std::string path, std::uint32_t pid, bool visible = true) {
    WindowInfo info;
    info.hwnd = hwnd;
    info.title = std::move(title);
    info.path = std::move(path);
    const std::size_t slash = info.path.find_last_of('\\');
    info.process = slash == std::string::npos ? info.path : info.path.substr(slash + 1);
    info.PID = pid;
    info.visible = visible;
    return info;
}

// The desktop of most cases, in the order of an enumeration.
const std::vector<WindowInfo> kDesktop = {
    window(11, "Inbox - Mail", R"(C:\Apps\Mail.exe)", 110),
    window(12, "Inbox - Mail", R"(C:\Other\Mail.exe)", 120),
    window(21, "Notes", R"(C:\Windows\notepad.exe)", 210),
    window(22, "Notes (hidden)", R"(C:\Windows\notepad.exe)", 210, false),
    window(31, "Report - Editor", R"(C:\Apps\Editor.exe)", 310),
    window(41, "Veilmark 设置", R"(C:\Veilmark\veilmark-config.exe)", 410),
    window(42, "hidden settings", R"(C:\Veilmark\veilmark-config.exe)", 410, false),
    window(43, "Old settings", R"(C:\Old\CONFIG.EXE)", 430),
    window(51, "Desktop", R"(C:\Windows\explorer.exe)", 510),
    window(23, "无标题窗口", R"(C:\Windows\notepad.exe)", 210),
    window(24, "无标题窗口", R"(C:\Windows\notepad.exe)", 210, false),
    window(61, "无标题窗口", "", 610),
};

// The PID is fixed at 999, which no window in kDesktop has. A rules_after PID of 999 therefore
// shows the rule's PID was left alone (the valid-handle cases), while a real PID such as 310 shows
// it was rewritten by a rematch.
WindowRule bound_rule(std::int64_t hwnd, std::string title, std::string process, std::string path) {
    WindowRule rule;
    rule.hwnd = hwnd;
    rule.PID = 999;
    rule.title = std::move(title);
    rule.process = std::move(process);
    rule.path = std::move(path);
    return rule;
}

// A pattern rule leaves hwnd at its default and relies on regex alone. Both scope switches default
// to off, so the empty pattern takes only the 7 visible windows whose title is not 无标题窗口. That is
// 11, 12, 21, 31, 41, 43 and 51; with both switches on it takes all 12.
WindowRule pattern_rule(std::string pattern, bool untitled = false, bool background = false) {
    WindowRule rule;
    rule.regex = std::move(pattern);
    rule.include_untitled = untitled;
    rule.include_background = background;
    return rule;
}

// by_name decides whether the text goes into process or path; the other field keeps its default.
// Unlike pattern_rule, untitled windows are included by default here.
ProcessRule process_rule(std::string text, bool by_name, bool untitled = true, bool background = false,
                         std::optional<std::string> regex = std::nullopt) {
    ProcessRule rule;
    (by_name ? rule.process : rule.path) = std::move(text);
    rule.by_name = by_name;
    rule.include_untitled = untitled;
    rule.include_background = background;
    rule.regex = std::move(regex);
    return rule;
}

// Only the rules of a case: no foreground, no settings windows, the default
// whitelist.
Config quiet_config() {
    // Both switches are turned off so that a case gets foreground or settings-window targets only
    // when it switches them on itself.
    Config config = Config::section_default();
    config.setting.hide_current = false;
    config.setting.hide_config_after_hide = false;
    return config;
}

struct Expected {
    std::int64_t hwnd;
    RestoreMode restore;
};

// The hwnd, PID and title a window rule is expected to hold once select_targets has run.
struct Binding {
    std::int64_t hwnd;
    std::uint32_t pid;
    std::string title;
};

// A foreground of 0 stands for no foreground window, and 7777 for one absent from kDesktop.
struct Case {
    std::string name;
    std::function<void(Config&)> configure;
    std::int64_t foreground;
    std::vector<Expected> targets;
    std::vector<WindowRuleStatus> statuses;
    std::vector<Binding> rules_after = {};  // window rules afterwards; empty: not checked
};

// The number in a status is 0 for the bound outcomes. For pattern(n) it is how many windows the
// pattern took, counted before duplicates or whitelist marks are applied, as pattern(7) beside a
// Skip target shows.
constexpr WindowRuleStatus kValid{WindowRuleOutcome::HandleValid, 0};
constexpr WindowRuleStatus kRematched{WindowRuleOutcome::Rematched, 0};
constexpr WindowRuleStatus kNoMatch{WindowRuleOutcome::NoMatch, 0};
constexpr WindowRuleStatus pattern(std::size_t n) { return {WindowRuleOutcome::Pattern, n}; }

// Bound rules take their window by a valid handle first. Otherwise they search again by exact
// title together with path or process name, compared ignoring case. Pattern rules search titles
// case-sensitively and respect the untitled and background switches.
std::vector<Case> window_rule_cases() {
    return {
        {"a valid handle takes its window, even hidden, and its new title",
         [](Config& c) { c.window_rules = {bound_rule(22, "Notes (old)", "", R"(c:\windows\NOTEPAD.exe)")}; }, 0,
         {{22, Show}}, {kValid}, {{22, 999, "Notes (hidden)"}}},
        {"a valid handle of a rule without path needs nothing else",
         [](Config& c) { c.window_rules = {bound_rule(61, "whatever", "", "")}; }, 0, {{61, Show}}, {kValid},
         {{61, 999, "无标题窗口"}}},
        {"a stale handle: found again by exact title and path ignoring case",
         [](Config& c) {
             // Handle 9999 is in no window, and the process and path differ in case from window
             // 31's, yet the rematch takes 31 and copies its PID 310 into the rule.
             c.window_rules = {bound_rule(9999, "Report - Editor", "editor.exe", R"(c:\APPS\editor.EXE)")};
         },
         0, {{31, Show}}, {kRematched}, {{31, 310, "Report - Editor"}}},
        {"a handle reused by another program: found again by title and path",
         [](Config& c) { c.window_rules = {bound_rule(21, "Inbox - Mail", "", R"(C:\Other\Mail.exe)")}; }, 0,
         {{12, Show}}, {kRematched}, {{12, 120, "Inbox - Mail"}}},
        {"found again by process name when the rule has no path; first in list order wins",
         [](Config& c) { c.window_rules = {bound_rule(0, "Inbox - Mail", "MAIL.exe", "")}; }, 0, {{11, Show}},
         {kRematched}, {{11, 110, "Inbox - Mail"}}},
        {"the title is compared exactly",
         [](Config& c) { c.window_rules = {bound_rule(9999, "report - editor", "", R"(C:\Apps\Editor.exe)")}; }, 0,
         {}, {kNoMatch}, {{9999, 999, "report - editor"}}},
        {"a title without path or process is never found again",
         [](Config& c) { c.window_rules = {bound_rule(9999, "Report - Editor", "", "")}; }, 0, {}, {kNoMatch},
         {{9999, 999, "Report - Editor"}}},
        {"an untitled rule is never searched by title",
         [](Config& c) { c.window_rules = {bound_rule(9999, "无标题窗口", "notepad.exe", "")}; }, 0, {}, {kNoMatch}},
        {"an empty title is never searched either",
         [](Config& c) { c.window_rules = {bound_rule(0, "", "", "")}; }, 0, {}, {kNoMatch}},
        {"an empty pattern takes every eligible window",
         [](Config& c) { c.window_rules = {pattern_rule("")}; }, 0,
         {{11, Show}, {12, Show}, {21, Show}, {31, Show}, {41, Show}, {43, Show}, {51, Skip}}, {pattern(7)}},
        {"an empty pattern with both scope switches takes everything",
         [](Config& c) { c.window_rules = {pattern_rule("", true, true)}; }, 0,
         {{11, Show}, {12, Show}, {21, Show}, {22, Show}, {31, Show}, {41, Show}, {42, Show}, {43, Show},
          {51, Skip}, {23, Show}, {24, Show}, {61, Show}},
         {pattern(12)}},
        {"a pattern searches the title, case-sensitively",
         [](Config& c) { c.window_rules = {pattern_rule("Notes"), pattern_rule("mail")}; }, 0, {{21, Show}},
         {pattern(1), pattern(0)}},
        {"a pattern that does not compile takes nothing",
         [](Config& c) { c.window_rules = {pattern_rule("Notes("), pattern_rule("Editor$")}; }, 0, {{31, Show}},
         {pattern(0), pattern(1)}},
        {"a pattern can take untitled windows once they are included",
         [](Config& c) { c.window_rules = {pattern_rule("^无标题窗口$", true, false)}; }, 0, {{23, Show}, {61, Show}},
         {pattern(2)}},
    };
}

// Process rules take visible titled windows by default, and their pattern, when given, applies to
// the name or the path as by_name says. The foreground and settings-window switches each add
// targets, and the whitelist sets the restore mode.
std::vector<Case> process_and_setting_cases() {
    return {
        {"a process name ignores case; hidden windows stay out",
         [](Config& c) { c.process_rules = {process_rule("NOTEPAD.EXE", true)}; }, 0, {{21, Show}, {23, Show}}, {}},
        {"hidden windows are taken once included",
         [](Config& c) { c.process_rules = {process_rule("notepad.exe", true, true, true)}; }, 0,
         {{21, Show}, {22, Show}, {23, Show}, {24, Show}}, {}},
        {"untitled windows stay out when excluded",
         [](Config& c) { c.process_rules = {process_rule("notepad.exe", true, false)}; }, 0, {{21, Show}}, {}},
        {"by path compares the full path ignoring case",
         [](Config& c) { c.process_rules = {process_rule(R"(c:\apps\mail.exe)", false)}; }, 0, {{11, Show}}, {}},
        {"by path does not look at the name",
         [](Config& c) { c.process_rules = {process_rule("Mail.exe", false)}; }, 0, {}, {}},
        {"an empty rule text takes nothing, not the windows without a path",
         [](Config& c) { c.process_rules = {process_rule("", false)}; }, 0, {}, {}},
        {"a pattern on the name",
         [](Config& c) { c.process_rules = {process_rule("", true, false, false, "^(?i)mail")}; }, 0,
         {{11, Show}, {12, Show}}, {}},
        {"a pattern on the path",
         [](Config& c) { c.process_rules = {process_rule("", false, false, false, R"(^C:\\Other\\)")}; }, 0,
         {{12, Show}}, {}},
        {"the same window taken twice counts once, the first record stays",
         [](Config& c) {
             // Window 31 is reached by the window rule, by both process rules and as the
             // foreground. Only one target results, and the window rule's kValid status stays.
             c.window_rules = {bound_rule(31, "Report - Editor", "", "")};
             c.process_rules = {process_rule("editor.exe", true), process_rule(R"(C:\Apps\Editor.exe)", false)};
             c.setting.hide_current = true;
         },
         31, {{31, Show}}, {kValid}},
        {"order: window rules, process rules, foreground, settings windows",
         [](Config& c) {
             // Expected order is 31 from the window rule, then 11 and 12 from the process rule,
             // then foreground 21, then the visible settings windows 41 and 43. Hidden settings
             // window 42 is left out.
             c.window_rules = {pattern_rule("Editor")};
             c.process_rules = {process_rule("mail.exe", true)};
             c.setting.hide_current = true;
             c.setting.hide_config_after_hide = true;
         },
         21, {{31, Show}, {11, Show}, {12, Show}, {21, Show}, {41, Show}, {43, Show}}, {pattern(1)}},
        {"the foreground window under the default whitelist: explorer is taken but skipped",
         [](Config& c) { c.setting.hide_current = true; }, 51, {{51, Skip}}, {}},
        {"the foreground window with an empty whitelist is hidden",
         [](Config& c) {
             c.setting.hide_current = true;
             // An explicitly empty whitelist replaces the default one, so explorer's window 51 is
             // restored with Show instead of Skip.
             c.whitelist = std::vector<WhitelistRule>{};
         },
         51, {{51, Show}}, {}},
        {"a foreground window outside the list is still a target",
         [](Config& c) { c.setting.hide_current = true; }, 7777, {{7777, Show}}, {}},
        {"no foreground window, no target", [](Config& c) { c.setting.hide_current = true; }, 0, {}, {}},
        {"hide_current off ignores the foreground window", [](Config&) {}, 21, {}, {}},
        {"the visible settings windows of both names",
         [](Config& c) { c.setting.hide_config_after_hide = true; }, 0, {{41, Show}, {43, Show}}, {}},
        {"a whitelist rule by path marks its windows",
         [](Config& c) {
             // The whitelist path differs only in case from window 11's path, so 11 is marked
             // Skip. Window 12, with the same name but another path, stays Show.
             WhitelistRule mail;
             mail.by_name = false;
             mail.path = R"(C:\APPS\MAIL.EXE)";
             mail.ignore_hide = true;
             c.whitelist = std::vector{mail};
             c.process_rules = {process_rule("mail.exe", true)};
         },
         0, {{11, Skip}, {12, Show}}, {}},
    };
}

// Collects the rules' handles in order so a test can compare them against the expected list in one
// check.
std::vector<std::int64_t> rule_handles(const Config& config) {
    std::vector<std::int64_t> out;
    for (const WindowRule& rule : config.window_rules) out.push_back(rule.hwnd);
    return out;
}

// Each case starts from a new quiet_config, so handles rewritten by one case never leak into the
// next.
void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config config = quiet_config();
        c.configure(config);
        const TargetSelection selection = select_targets(config, kDesktop, c.foreground);
        std::vector<std::pair<std::int64_t, RestoreMode>> got;
        for (const Target& t : selection.targets) got.emplace_back(t.hwnd, t.restore);
        std::vector<std::pair<std::int64_t, RestoreMode>> want;
        for (const Expected& e : c.targets) want.emplace_back(e.hwnd, e.restore);
        EXPECT_EQ(got, want);
        EXPECT_EQ(selection.rule_statuses, c.statuses);
        // Rules are compared index by index up to the shorter of the two lists, so an empty
        // rules_after checks nothing.
        for (std::size_t i = 0; i < c.rules_after.size() && i < config.window_rules.size(); ++i) {
            EXPECT_EQ(config.window_rules[i].hwnd, c.rules_after[i].hwnd);
            EXPECT_EQ(config.window_rules[i].PID, c.rules_after[i].pid);
            EXPECT_EQ(config.window_rules[i].title, c.rules_after[i].title);
        }
    }
}

TEST(SelectTargets, WindowRules) { run_cases(window_rule_cases()); }

TEST(SelectTargets, ProcessRulesForegroundAndSettingsWindows) { run_cases(process_and_setting_cases()); }

// A target copies the window's PID, path, process, title and handle from the list. A foreground
// handle absent from the list gives a target with PID 0 and empty strings.
TEST(SelectTargets, TargetsCarryTheWindowsRecord) {
    Config config = quiet_config();
    config.setting.hide_current = true;
    const TargetSelection from_list = select_targets(config, kDesktop, 31);
    ASSERT_EQ(from_list.targets.size(), 1u);
    EXPECT_EQ(from_list.targets[0], (Target{31, 310, R"(C:\Apps\Editor.exe)", "Editor.exe", "Report - Editor", Show}));

    const TargetSelection outside = select_targets(config, kDesktop, 7777);
    ASSERT_EQ(outside.targets.size(), 1u);
    EXPECT_EQ(outside.targets[0], (Target{7777, 0, "", "", "", Show}));
}

TEST(SelectTargets, AWhitelistedTargetWithoutNameIsJudgedByItsPath) {
    Config config = quiet_config();
    config.setting.hide_current = true;
    std::vector<WindowInfo> windows = {window(5, "Desktop", R"(C:\Windows\explorer.exe)", 5)};
    // With the process name cleared, only the path can match the default whitelist; the Skip
    // result shows it does.
    windows[0].process.clear();
    const TargetSelection selection = select_targets(config, windows, 5);
    ASSERT_EQ(selection.targets.size(), 1u);
    EXPECT_EQ(selection.targets[0].restore, Skip);
}

// A program restarted since the rule was made: the rule follows the new
// window, in memory, and keeps following it on later triggers.
TEST(SelectTargets, ARuleFollowsTheRestartedProgram) {
    Config config = quiet_config();
    config.window_rules = {bound_rule(31, "Report - Editor", "Editor.exe", R"(C:\Apps\Editor.exe)")};
    config.window_rules[0].PID = 310;
    // Copied before select_targets runs, so the fields that must not change can be compared
    // afterwards.
    const Config saved = config;

    std::vector<WindowInfo> restarted = kDesktop;
    std::erase_if(restarted, [](const WindowInfo& w) { return w.hwnd == 31; });
    // The replacement is hidden and its path differs in case, yet the bound rule still finds it by
    // exact title and path.
    restarted.push_back(window(77, "Report - Editor", R"(c:\apps\EDITOR.exe)", 770, false));

    TargetSelection first = select_targets(config, restarted, 0);
    EXPECT_EQ(first.rule_statuses, std::vector{kRematched});
    ASSERT_EQ(first.targets.size(), 1u);
    EXPECT_EQ(first.targets[0].hwnd, 77);
    EXPECT_EQ(rule_handles(config), std::vector<std::int64_t>{77});
    EXPECT_EQ(config.window_rules[0].PID, 770u);
    // Nothing else of the rule changes.
    EXPECT_EQ(config.window_rules[0].path, saved.window_rules[0].path);
    EXPECT_EQ(config.window_rules[0].process, saved.window_rules[0].process);

    // On the second call handle 77 is valid, so the status is kValid and only the title is
    // refreshed from the window.
    restarted.back().title = "Report (2) - Editor";
    TargetSelection second = select_targets(config, restarted, 0);
    EXPECT_EQ(second.rule_statuses, std::vector{kValid});
    EXPECT_EQ(config.window_rules[0].title, "Report (2) - Editor");
}

// Resumes the search one character after each hit, so overlapping occurrences are counted too.
std::size_t count_of(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(SelectTargets, RuleOutcomesAreLoggedPerTrigger) {
    testing::TempDir logs;
    init_log_dir(logs.path(), 7);
    // Debug level is needed for the rematch message to be written. The level is set back to Warn
    // once both triggers have run.
    set_log_level(LogLevel::Debug);

    Config config = quiet_config();
    config.window_rules = {
        bound_rule(9999, "Report - Editor", "Editor.exe", R"(C:\Apps\Editor.exe)"),
        bound_rule(9998, "Gone for good", "", ""),
        pattern_rule("Notes"),
        bound_rule(21, "Notes", "notepad.exe", ""),
    };
    // Two triggers on the same Config: the first rewrites rule #1's handle, so the second finds
    // that handle valid.
    for (int trigger = 0; trigger < 2; ++trigger) {
        const TargetSelection selection = select_targets(config, kDesktop, 0);
        log_window_rule_statuses(config.window_rules, selection.rule_statuses);
    }
    set_log_level(LogLevel::Warn);

    // Rules are numbered from 1. Rule #1 is logged once, for its rematch, and rule #2 twice, once
    // per trigger. The pattern rule #3 and the valid rule #4 are never logged, which makes three
    // lines in all.
    const std::string text = testing::log_text(logs.path());
    // Found again on the first trigger only; the second finds the new handle valid.
    EXPECT_EQ(count_of(text, "[DEBUG] 精确窗口规则 #1（Editor.exe） 的句柄已失效（目标程序重启过），已重新匹配并更新规则"), 1u)
        << text;
    EXPECT_EQ(count_of(text, "[WARN] 精确窗口规则 #2（未知进程） 未匹配到任何窗口（可能已关闭或标题已变），本次不隐藏它"), 2u)
        << text;
    EXPECT_EQ(count_of(text, "#3"), 0u);
    EXPECT_EQ(count_of(text, "#4"), 0u);
    EXPECT_EQ(count_of(text, "\n"), 3u) << text;
}

// describe_rule takes a 0-based index and prints it from 1. A pattern rule gets a different label
// from a bound one, and an empty process name is shown as a fixed placeholder.
TEST(DescribeRule, Labels) {
    WindowRule plain = bound_rule(1, "t", "notepad.exe", "");
    EXPECT_EQ(describe_rule(0, plain), "精确窗口规则 #1（notepad.exe）");
    WindowRule with_pattern = pattern_rule("");
    EXPECT_EQ(describe_rule(11, with_pattern), "正则窗口规则 #12（未知进程）");
}

}  // namespace
}  // namespace veilmark
