// The portable steps of the window enumeration: titles, file names, the
// process names filled in from a snapshot and the sort.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veilmark/core/targets/window_list.hpp"

namespace veilmark {
namespace {

// Sets only the handle, title, process name and PID; every other field keeps its default.
WindowInfo window(std::int64_t hwnd, std::string title, std::string process = {}, std::uint32_t pid = 0) {
    WindowInfo info;
    info.hwnd = hwnd;
    info.title = std::move(title);
    info.process = std::move(process);
    info.PID = pid;
    return info;
}

// Handles in the current order, so a whole sort result can be compared in one assertion.
std::vector<std::int64_t> handles(const std::vector<WindowInfo>& windows) {
    std::vector<std::int64_t> out;
    for (const WindowInfo& w : windows) out.push_back(w.hwnd);
    return out;
}

// Only the empty title and the exact untitled text are rejected; a trailing space makes the
// untitled text a real title.
TEST(WindowList, RealTitleIsNonEmptyAndNotTheUntitledText) {
    EXPECT_TRUE(is_real_title("Editor"));
    EXPECT_TRUE(is_real_title("无标题窗口 "));
    EXPECT_FALSE(is_real_title(""));
    EXPECT_FALSE(is_real_title("无标题窗口"));
}

// Both '\' and '/' count as separators, even mixed in one path. A path with no separator is its
// own name, and a path ending in a separator gives "".
TEST(WindowList, FileNameIsTheLastPathComponent) {
    struct Case {
        std::string_view path;
        std::string_view name;
    };
    const Case cases[] = {
        {R"(C:\Program Files\App\App.exe)", "App.exe"},
        {"Z:/tmp/build/bin/helper.exe", "helper.exe"},
        {R"(C:\mixed/dir\tool.exe)", "tool.exe"},
        {"notepad.exe", "notepad.exe"},
        {R"(C:\folder\)", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(file_name_of(c.path), c.name) << c.path;
}

TEST(WindowList, SortIsByUtf8BytesAndKeepsEqualTitlesInZOrder) {
    // UTF-16 order would put the emoji (a surrogate pair, 0xD83D) before the
    // full-width exclamation mark (0xFF01); UTF-8 bytes put it after (F0 > EF).
    std::vector<WindowInfo> windows = {
        window(1, "😀 emoji"), window(2, "b"),        window(3, "！ wide"),
        window(4, "无标题窗口"), window(5, "Same"),    window(6, "a"),
        window(7, "Same"),      window(8, "B"),        window(9, "Same"),
    };
    sort_windows_by_title(windows);
    // Traced by bytes: "B" (8) comes before "Same" (5, 7, 9, kept in input order), then "a" (6),
    // "b" (2), the untitled text (4), "！" (3) and the emoji (1).
    EXPECT_EQ(handles(windows), (std::vector<std::int64_t>{8, 5, 7, 9, 6, 2, 4, 3, 1}));
}

TEST(WindowList, LongListsSortStablyToo) {
    std::vector<WindowInfo> windows;
    // The titles alternate, so a stable sort puts all 30 "even" windows first, in handle order 0,
    // 2, …, 58, then the "odd" ones 1, …, 59.
    for (int i = 0; i < 60; ++i) windows.push_back(window(i, i % 2 ? "odd" : "even"));
    sort_windows_by_title(windows);
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(windows[i].hwnd, 2 * i);
        EXPECT_EQ(windows[30 + i].hwnd, 2 * i + 1);
    }
}

TEST(WindowList, MissingProcessNamesComeFromOneSnapshot) {
    std::vector<WindowInfo> windows = {
        window(1, "a", "", 100), window(2, "b", "", 200), window(3, "c", "own.exe", 300),
        window(4, "d", "", 0),   window(5, "e", "", 999),
    };
    // The path is set empty to check that filling in the name leaves the path as it was.
    windows[0].path = "";
    int snapshots = 0;
    // The factory counts its calls, so the test can check that one snapshot serves every window.
    fill_missing_process_names(windows, [&] {
        ++snapshots;
        ProcessSnapshot snapshot;
        snapshot.names = {{100, "first.exe"}, {200, "second.exe"}, {300, "other.exe"}, {0, "System Idle"}};
        return snapshot;
    });
    EXPECT_EQ(snapshots, 1);
    EXPECT_EQ(windows[0].process, "first.exe");
    EXPECT_EQ(windows[1].process, "second.exe");
    // PID 300 is in the snapshot, but a window that already has a name is not overwritten.
    EXPECT_EQ(windows[2].process, "own.exe");  // a name of its own stays
    // PID 999 is missing from the snapshot, so the window's name stays empty instead of being
    // guessed.
    EXPECT_EQ(windows[4].process, "");         // unknown to the snapshot
    EXPECT_EQ(windows[0].path, "");            // the path is not made up
}

// The factory is never called here, because one window already has a name and the other has PID 0.
TEST(WindowList, NoSnapshotWhenEveryNamedOrWithoutProcess) {
    std::vector<WindowInfo> windows = {window(1, "a", "app.exe", 10), window(2, "gone", "", 0)};
    int snapshots = 0;
    fill_missing_process_names(windows, [&] {
        ++snapshots;
        return ProcessSnapshot{};
    });
    EXPECT_EQ(snapshots, 0);
}

}  // namespace
}  // namespace veilmark
