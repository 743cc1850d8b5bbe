// The desktop as the agent sees it, with real windows of a helper process
// (and of the helper's child) on the Wine desktop.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "veilmark/common/utf8.hpp"
#include "veilmark/core/targets/process_scope.hpp"
#include "veilmark/core/targets/system_processes.hpp"
#include "veilmark/core/targets/target_selection.hpp"
#include "veilmark/core/platform/text_compare.hpp"
#include "veilmark/core/platform/win32.hpp"
#include "veilmark/core/targets/window_enumeration.hpp"
#include "veilmark/core/targets/window_list.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark {
namespace {

constexpr std::string_view kHelperExe = "window_fixture_helper.exe";

std::wstring widen(std::string_view text) {
    const std::u16string units = utf8_to_utf16(text);
    return std::wstring(units.begin(), units.end());
}

// The helper process with its windows and its child; ends both when dropped.
class FixtureWindows {
public:
    explicit FixtureWindows(std::string tag) : tag_(std::move(tag)) {
        const std::wstring ready_name = testing::unique_wname(L"veilmark-fixture-ready-") + widen(tag_);
        const std::wstring quit_name = testing::unique_wname(L"veilmark-fixture-quit-") + widen(tag_);
        ready_ = UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str()));
        quit_ = UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, quit_name.c_str()));
        const std::filesystem::path helper = testing::program_path("window_fixture_helper");
        std::wstring command =
            L"\"" + helper.wstring() + L"\" \"" + widen(tag_) + L"\" " + ready_name + L" " + quit_name;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
            return;
        process_ = UniqueHandle(info.hProcess);
        CloseHandle(info.hThread);
        pid_ = info.dwProcessId;
        HANDLE waits[] = {ready_.get(), process_.get()};
        started_ = WaitForMultipleObjects(2, waits, FALSE, 30000) == WAIT_OBJECT_0;
    }

    ~FixtureWindows() { stop(); }

    void stop() {
        if (!process_) return;
        SetEvent(quit_.get());
        WaitForSingleObject(process_.get(), 20000);
        process_.reset();
    }

    bool started() const { return started_; }
    std::uint32_t pid() const { return pid_; }
    std::string title(std::string_view suffix) const { return tag_ + " " + std::string(suffix); }

    // The records of the windows this helper (or its child) opened, in list
    // order; the windows the system adds to every process (such as the
    // hidden "Default IME" ones) are left out.
    std::vector<WindowInfo> own(const std::vector<WindowInfo>& windows, std::uint32_t pid) const {
        std::vector<WindowInfo> out;
        for (const WindowInfo& w : windows)
            if (w.PID == pid && (w.title.starts_with(tag_ + " ") || w.title == kUntitledTitle)) out.push_back(w);
        return out;
    }

private:
    std::string tag_;
    UniqueHandle ready_;
    UniqueHandle quit_;
    UniqueHandle process_;
    std::uint32_t pid_ = 0;
    bool started_ = false;
};

const WindowInfo* find_title(const std::vector<WindowInfo>& windows, std::string_view title) {
    const auto it = std::ranges::find(windows, title, &WindowInfo::title);
    return it == windows.end() ? nullptr : &*it;
}

std::vector<std::string> titles_of(const std::vector<WindowInfo>& windows) {
    std::vector<std::string> out;
    for (const WindowInfo& w : windows) out.push_back(w.title);
    return out;
}

// Handles of the top-level windows in EnumWindows order (the Z order).
std::vector<std::int64_t> raw_z_order() {
    std::vector<std::int64_t> handles;
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            reinterpret_cast<std::vector<std::int64_t>*>(param)->push_back(window_handle_value(window));
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&handles));
    return handles;
}

std::string ascii_upper_for_test(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The helper's child: a process of the same program with the helper as its
// parent (another process may name the helper's id as its parent when that
// id once belonged to its real, long gone, parent).
std::uint32_t child_of(const ProcessSnapshot& snapshot, std::uint32_t parent) {
    for (const ProcessParentLink& link : snapshot.parents)
        if (link.parent_pid == parent && link.pid != parent &&
            equals_ignore_ascii_case(snapshot.name_of(link.pid), kHelperExe))
            return link.pid;
    return 0;
}

class WindowEnumeration : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Wine starts its desktop process (explorer.exe) as a child of the
        // first process that needs the desktop. That must be this process,
        // not the helper, whose process tree is checked member by member.
        GetDesktopWindow();
        fixture_ = new FixtureWindows("enum-" + std::to_string(GetCurrentProcessId()));
    }
    static void TearDownTestSuite() {
        delete fixture_;
        fixture_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(fixture_->started()) << "the window helper did not start"; }

    static FixtureWindows* fixture_;
};
FixtureWindows* WindowEnumeration::fixture_ = nullptr;

TEST_F(WindowEnumeration, ListsTopLevelWindowsExceptOwnedOnesWithVisibilityAndProcess) {
    const std::vector<WindowInfo> windows = enumerate_windows();
    const FixtureWindows& f = *fixture_;
    const std::vector<WindowInfo> own = f.own(windows, f.pid());

    std::vector<std::string> titles = titles_of(own);
    std::ranges::sort(titles);
    std::vector<std::string> expected = {
        f.title("visible"), f.title("hidden"), f.title("maximised"), f.title("minimised"), f.title("owned app"),
        f.title("same"), f.title("same"), f.title("！ wide"), f.title("😀 emoji"), std::string(kUntitledTitle),
    };
    std::ranges::sort(expected);
    EXPECT_EQ(titles, expected) << "the owned window without WS_EX_APPWINDOW must be left out";

    const WindowInfo* visible = find_title(own, f.title("visible"));
    const WindowInfo* hidden = find_title(own, f.title("hidden"));
    const WindowInfo* untitled = find_title(own, kUntitledTitle);
    ASSERT_TRUE(visible && hidden && untitled);
    EXPECT_TRUE(visible->visible);
    EXPECT_FALSE(hidden->visible);
    EXPECT_TRUE(untitled->visible);

    EXPECT_TRUE(equals_ignore_ascii_case(visible->process, kHelperExe)) << visible->process;
    EXPECT_EQ(file_name_of(visible->path), visible->process);
    EXPECT_TRUE(visible->path.size() > visible->process.size()) << visible->path;
    EXPECT_EQ(visible->path, process_image_path(f.pid()).value_or("?"));
    EXPECT_EQ(window_from_handle_value(visible->hwnd), FindWindowW(nullptr, widen(visible->title).c_str()));
}

TEST_F(WindowEnumeration, TheListIsSortedByUtf8BytesAndEqualTitlesKeepTheZOrder) {
    const FixtureWindows& f = *fixture_;
    // The z-order is read before and after the list; on a busy desktop the
    // system may still restack the fixture's windows, so the list is taken
    // again (a few times at most) until the order around it held still.
    std::vector<WindowInfo> windows;
    std::vector<std::int64_t> z_order;
    for (int attempt = 0; attempt < 10; ++attempt) {
        const std::vector<std::int64_t> before = raw_z_order();
        windows = enumerate_windows();
        z_order = raw_z_order();
        if (z_order == before) break;
    }
    EXPECT_TRUE(std::ranges::is_sorted(windows, std::less<>{}, &WindowInfo::title));

    const std::vector<WindowInfo> own = f.own(windows, f.pid());
    // "！" (U+FF01) before "😀" (U+1F600): byte order, not UTF-16 order.
    const auto wide = std::ranges::find(own, f.title("！ wide"), &WindowInfo::title);
    const auto emoji = std::ranges::find(own, f.title("😀 emoji"), &WindowInfo::title);
    ASSERT_TRUE(wide != own.end() && emoji != own.end());
    EXPECT_LT(wide - own.begin(), emoji - own.begin());

    std::vector<std::int64_t> same;
    for (const WindowInfo& w : own)
        if (w.title == f.title("same")) same.push_back(w.hwnd);
    ASSERT_EQ(same.size(), 2u);
    const auto first = std::ranges::find(z_order, same[0]);
    const auto second = std::ranges::find(z_order, same[1]);
    ASSERT_TRUE(first != z_order.end() && second != z_order.end());
    EXPECT_LT(first - z_order.begin(), second - z_order.begin());
}

TEST_F(WindowEnumeration, TitlesAndShowStates) {
    const std::vector<WindowInfo> windows = enumerate_windows();
    const FixtureWindows& f = *fixture_;
    const std::vector<WindowInfo> own = f.own(windows, f.pid());
    const WindowInfo* visible = find_title(own, f.title("visible"));
    const WindowInfo* maximised = find_title(own, f.title("maximised"));
    const WindowInfo* minimised = find_title(own, f.title("minimised"));
    const WindowInfo* emoji = find_title(own, f.title("😀 emoji"));
    ASSERT_TRUE(visible && maximised && minimised && emoji);

    EXPECT_EQ(window_show_state(window_from_handle_value(visible->hwnd)), RestoreMode::Normal);
    EXPECT_EQ(window_show_state(window_from_handle_value(maximised->hwnd)), RestoreMode::Maximized);
    EXPECT_EQ(window_show_state(window_from_handle_value(minimised->hwnd)), RestoreMode::Minimized);

    EXPECT_EQ(window_title(window_from_handle_value(emoji->hwnd)), f.title("😀 emoji"));
    EXPECT_EQ(window_process_id(window_from_handle_value(emoji->hwnd)), f.pid());
    // A window that no longer exists reads like an untitled one without a process.
    EXPECT_EQ(window_title(window_from_handle_value(0x7ffffff0)), kUntitledTitle);
    EXPECT_EQ(window_process_id(window_from_handle_value(0x7ffffff0)), 0u);
}

TEST_F(WindowEnumeration, ProcessSnapshotNamesAndParents) {
    const FixtureWindows& f = *fixture_;
    const ProcessSnapshot snapshot = snapshot_processes();
    const std::uint32_t self = GetCurrentProcessId();
    EXPECT_TRUE(equals_ignore_ascii_case(snapshot.name_of(f.pid()), kHelperExe)) << snapshot.name_of(f.pid());
    EXPECT_TRUE(std::ranges::find(snapshot.parents, ProcessParentLink{f.pid(), self}) != snapshot.parents.end());
    const std::uint32_t child = child_of(snapshot, f.pid());
    ASSERT_NE(child, 0u);
    EXPECT_TRUE(equals_ignore_ascii_case(snapshot.name_of(child), kHelperExe));

    // The child's window is listed under the child.
    const std::vector<WindowInfo> windows = enumerate_windows();
    const std::vector<WindowInfo> child_windows = f.own(windows, child);
    ASSERT_EQ(child_windows.size(), 1u);
    EXPECT_EQ(child_windows[0].title, f.title("child"));

    EXPECT_TRUE(equals_ignore_ascii_case(process_name(f.pid()), kHelperExe));
    EXPECT_EQ(process_name(0), "");
    EXPECT_EQ(process_name(0xFFFFFFF0u), "");

    // Trees from this test reach the helper and its child; nothing is walked from id 0.
    const std::uint32_t helper_only[] = {f.pid()};
    EXPECT_EQ(resolve_process_scope(helper_only, "tree", snapshot, {}), (std::vector<std::uint32_t>{
                                                                            std::min(f.pid(), child),
                                                                            std::max(f.pid(), child)}));
    const std::uint32_t from_self[] = {self};
    const std::vector<std::uint32_t> mine = expand_process_tree(from_self, snapshot.parents);
    EXPECT_TRUE(std::ranges::find(mine, child) != mine.end());
    EXPECT_EQ(resolve_process_scope(from_self, "tree", snapshot, {}).size(), mine.size() - 1)
        << "the agent's own process is dropped";
    const std::uint32_t zero[] = {0};
    EXPECT_TRUE(expand_process_tree(zero, snapshot.parents).empty());

    // A tree never takes in a process that started before its root, even when
    // that process names a reused id of the tree as its parent.
    for (const ProcessParentLink& link : snapshot.parents) {
        const std::optional<std::int64_t> root_start = process_start_time_ms(link.pid);
        if (link.pid == 0 || !root_start) continue;
        const std::uint32_t root[] = {link.pid};
        for (const std::uint32_t member : resolve_process_scope(root, "tree", snapshot, {})) {
            const std::optional<std::int64_t> start = process_start_time_ms(member);
            EXPECT_TRUE(!start || *start >= *root_start)
                << member << " in the tree of " << link.pid << " (" << snapshot.name_of(link.pid) << ")";
        }
    }

    // "image" reaches both helper processes through the shared executable name.
    const std::vector<std::uint32_t> image = resolve_process_scope(helper_only, "image", snapshot, {});
    EXPECT_TRUE(std::ranges::find(image, child) != image.end());
}

TEST_F(WindowEnumeration, SelectionOverTheRealDesktop) {
    const FixtureWindows& f = *fixture_;
    Config config = Config::section_default();
    config.setting.hide_config_after_hide = false;
    ProcessRule by_name;
    by_name.process = "WINDOW_FIXTURE_HELPER.EXE";
    by_name.by_name = true;
    by_name.include_untitled = false;
    config.process_rules = {by_name};
    WindowRule titled;
    titled.regex = "^" + f.title("(visible|hidden)") + "$";
    titled.include_background = true;
    config.window_rules = {titled};

    const std::vector<WindowInfo> windows = enumerate_windows();
    const WindowInfo* main_window = find_title(windows, f.title("visible"));
    ASSERT_TRUE(main_window);
    // An owned window is not in the list; as the foreground it is taken all the same.
    HWND owned = FindWindowW(nullptr, widen(f.title("owned")).c_str());
    ASSERT_NE(owned, nullptr);
    const TargetSelection selection = select_targets(config, windows, window_handle_value(owned));

    std::vector<std::string> titles;
    for (const Target& t : selection.targets) titles.push_back(t.title);
    const std::vector<std::string> expected = {
        f.title("hidden"),      f.title("visible"), f.title("child"),     f.title("maximised"),
        f.title("minimised"),   f.title("owned app"), f.title("same"),    f.title("same"),
        f.title("！ wide"),     f.title("😀 emoji"),  "",
    };
    EXPECT_EQ(titles, expected);
    EXPECT_EQ(selection.rule_statuses, (std::vector{WindowRuleStatus{WindowRuleOutcome::Pattern, 2}}));
    EXPECT_EQ(selection.targets.back().hwnd, window_handle_value(owned));
    EXPECT_EQ(selection.targets.back().pid, 0u);
}

// The program behind a rule restarted: its window has a new handle and a new
// process id, and the rule follows it by title and path.
TEST(WindowRuleAcrossRestart, FindsTheRelaunchedProgram) {
    const std::string tag = "restart-" + std::to_string(GetCurrentProcessId());
    Config config = Config::section_default();
    config.setting.hide_current = false;
    config.setting.hide_config_after_hide = false;
    std::uint32_t first_pid = 0;
    {
        FixtureWindows first(tag);
        ASSERT_TRUE(first.started());
        first_pid = first.pid();
        const std::vector<WindowInfo> windows = enumerate_windows();
        const WindowInfo* window = find_title(windows, first.title("visible"));
        ASSERT_TRUE(window);
        WindowRule rule;
        rule.title = window->title;
        rule.hwnd = window->hwnd;
        rule.PID = window->PID;
        rule.process = window->process;
        rule.path = ascii_upper_for_test(window->path);
        config.window_rules = {rule};
    }
    FixtureWindows second(tag);
    ASSERT_TRUE(second.started());
    ASSERT_NE(second.pid(), first_pid);

    const TargetSelection selection = select_targets(config, enumerate_windows(), 0);
    ASSERT_EQ(selection.rule_statuses, (std::vector{WindowRuleStatus{WindowRuleOutcome::Rematched, 0}}));
    ASSERT_EQ(selection.targets.size(), 1u);
    EXPECT_EQ(selection.targets[0].pid, second.pid());
    EXPECT_EQ(config.window_rules[0].PID, second.pid());
    EXPECT_EQ(config.window_rules[0].hwnd, selection.targets[0].hwnd);
    EXPECT_EQ(window_from_handle_value(selection.targets[0].hwnd),
              FindWindowW(nullptr, widen(second.title("visible")).c_str()));
}

}  // namespace
}  // namespace veilmark
