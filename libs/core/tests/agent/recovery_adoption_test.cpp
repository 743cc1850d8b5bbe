// Taking over a crashed run's recovery.json, over a scripted set of windows
// and processes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hiding/fake_desktop.hpp"
#include "log_capture.hpp"
#include "recovery_world.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/common/recovery_file.hpp"
#include "veilmark/core/agent/recovery_adoption.hpp"
#include "veilmark/core/hiding/adopted_origins.hpp"
#include "veilmark/core/texts/texts.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark {
namespace {

struct RecordingSink : EffectSink {
    std::vector<EffectJob> jobs;
    void send(EffectJob job) override { jobs.push_back(std::move(job)); }
};

using World = testing::RecoveryWorld;

// The windows of a World as the adoption gives them commands: each command
// is recorded as "<command> <hwnd>" and changes nothing.
class WorldWindows final : public WindowOps {
public:
    explicit WorldWindows(const World& world) : world_(world) {}
    std::vector<std::string> commands;

    bool exists(std::int64_t hwnd) override { return world_.windows.contains(hwnd); }
    std::uint32_t process_id(std::int64_t hwnd) override { return exists(hwnd) ? world_.windows.at(hwnd).pid : 0; }
    bool visible(std::int64_t hwnd) override { return exists(hwnd) && world_.windows.at(hwnd).visible; }
    bool minimized(std::int64_t) override { return false; }
    bool maximized(std::int64_t) override { return false; }
    bool answering(std::int64_t) override { return true; }
    void show(std::int64_t hwnd, ShowCommand command) override {
        commands.push_back(testing::command_name(command) + " " + std::to_string(hwnd));
    }
    std::vector<WindowInfo> enumerate() override { return {}; }
    std::int64_t foreground() override { return 0; }
    std::vector<OwnedWindow> owned_visible_windows() override { return {}; }
    std::unordered_set<std::uint32_t> processes_showing_windows() override { return {}; }
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void pause(std::chrono::milliseconds) override { ADD_FAILURE() << "the adoption waited for a window"; }

private:
    const World& world_;
};

constexpr std::int64_t kBoot = 1'700'000'000'000;
constexpr std::int64_t kWritten = 1'700'000'500'000;

World three_windows_world() {
    World world;
    world.windows[0x10] = {100, false, "Chat"};
    world.windows[0x20] = {200, false, "Notes"};
    world.processes[100] = {"chat.exe", kBoot + 1000};
    world.processes[200] = {"notes.exe", kBoot + 2000};
    world.processes[300] = {"player.exe", kBoot + 3000};
    return world;
}

Snapshot three_windows_file() {
    Snapshot file;
    file.schema = 1;
    file.boot_time_ms = kBoot;
    file.hidden = {{0x10, 100, "C:\\chat.exe", "chat.exe", "Chat", RestoreMode::Maximized},
                   {0x30, 300, "C:\\player.exe", "player.exe", "Player", RestoreMode::Normal},  // closed meanwhile
                   {0x20, 200, "C:\\notes.exe", "notes.exe", "Notes", RestoreMode::Show}};
    file.frozen = {{100, kBoot + 1000}, {300, kBoot + 3000}};
    file.muted = {{200, kBoot + 2000, "C:\\notes.exe"}};
    file.enhanced = true;
    return file;
}

TEST(RecoveryAdoption, SurvivingWindowsKeepEveryEffectRecord) {
    const World world = three_windows_world();
    RecordingSink sink;
    HiddenState state;
    WorldWindows windows(world);
    const AdoptionCounts counts =
        adopt_snapshot(three_windows_file(), true, kWritten, world.probes(), sink, state, windows);
    EXPECT_EQ(counts, (AdoptionCounts{2, 1, 0}));
    EXPECT_TRUE(windows.commands.empty());
    ASSERT_EQ(state.hidden.size(), 2u);
    EXPECT_EQ(state.hidden[0].hwnd, 0x10);
    EXPECT_EQ(state.hidden[1].hwnd, 0x20);
    EXPECT_EQ(state.hidden[0].restore, RestoreMode::Maximized);
    EXPECT_EQ(state.frozen.size(), 2u);  // taken over untouched, the closed one's too
    EXPECT_EQ(state.muted.size(), 1u);
    EXPECT_TRUE(state.enhanced);
    EXPECT_TRUE(sink.jobs.empty());
}

TEST(RecoveryAdoption, WithoutSurvivorsTheEffectsAreUndoneWhereTheIdentityHolds) {
    World world = three_windows_world();
    world.windows.clear();
    world.processes[300].created_at = kBoot + 9999;  // pid 300 now names a newer process
    Snapshot file = three_windows_file();
    file.efficiency = {{100, kBoot + 1000}, {200, 0}, {999, 5}};
    RecordingSink sink;
    HiddenState state;
    const auto before = std::chrono::steady_clock::now();
    WorldWindows windows(world);
    const AdoptionCounts counts = adopt_snapshot(file, true, kWritten, world.probes(), sink, state, windows);
    EXPECT_EQ(counts, (AdoptionCounts{0, 3, 4}));
    // The suspend tool's runs for the unfreezes share one deadline, 10 s ahead.
    ASSERT_FALSE(sink.jobs.empty());
    auto* unfreeze = std::get_if<effect::Unfreeze>(&sink.jobs.front());
    ASSERT_TRUE(unfreeze && unfreeze->tool_deadline);
    EXPECT_GE(*unfreeze->tool_deadline, before + kAdoptionToolLimit);
    EXPECT_LE(*unfreeze->tool_deadline, std::chrono::steady_clock::now() + kAdoptionToolLimit);
    unfreeze->tool_deadline.reset();
    const std::vector<EffectJob> expected = {
        effect::Unfreeze{100, true},
        effect::Unmute{200, "C:\\notes.exe"},
        effect::EfficiencyOff{100},
        effect::EfficiencyOff{200},  // no creation time recorded: any live process matches
    };
    EXPECT_EQ(sink.jobs, expected);
    EXPECT_TRUE(state.hidden.empty());
    EXPECT_TRUE(state.frozen.empty());
    EXPECT_TRUE(state.muted.empty());
    EXPECT_TRUE(state.efficiency.empty());
}

TEST(RecoveryAdoption, AnotherBootAcceptsOnlyWindowsThatProveThemselves) {
    World world = three_windows_world();
    world.windows[0x20].title = "Inbox";  // the handle now names another window
    RecordingSink sink;
    HiddenState state;
    WorldWindows windows(world);
    const AdoptionCounts counts =
        adopt_snapshot(three_windows_file(), false, kWritten, world.probes(), sink, state, windows);
    EXPECT_EQ(counts, (AdoptionCounts{1, 2, 0}));
    ASSERT_EQ(state.hidden.size(), 1u);
    EXPECT_EQ(state.hidden[0].hwnd, 0x10);
}

// A record dropped while its window still shows under its recorded process
// may be a window whose program has not acted on the hide yet: it is sent
// its restore (the restore engine's commands for its mode, posted), so that
// the later hide does not leave it hidden with no record. A window that
// cannot be the one hidden is left alone.
TEST(RecoveryAdoption, ADroppedWindowStillShowingUnderItsProcessIsSentItsRestore) {
    const Target chat{0x10, 100, "C:\\chat.exe", "chat.exe", "Chat", RestoreMode::Show};
    auto with_mode = [&](RestoreMode mode) {
        Target record = chat;
        record.restore = mode;
        return record;
    };
    Target without_pid = chat;
    without_pid.pid = 0;
    const World::Window showing{100, true, "Chat"};
    const struct {
        const char* name;
        bool same_boot;
        Target record;
        std::optional<World::Window> window;
        World::Process process;
        std::vector<std::string> commands;
        std::size_t kept;
    } cases[] = {
        {"shown again, show mode", true, chat, showing, {"chat.exe", kBoot + 1000}, {"show 16"}, 0},
        {"normal mode", true, with_mode(RestoreMode::Normal), showing, {"chat.exe", kBoot + 1000}, {"restore 16"}, 0},
        {"maximized mode", true, with_mode(RestoreMode::Maximized), showing, {"chat.exe", kBoot + 1000},
         {"maximize 16"}, 0},
        {"minimized mode", true, with_mode(RestoreMode::Minimized), showing, {"chat.exe", kBoot + 1000},
         {"minnoactive 16"}, 0},
        {"another boot, proving its identity", false, chat, showing, {"chat.exe", kBoot + 1000}, {"show 16"}, 0},
        {"still hidden: kept", true, chat, World::Window{100, false, "Chat"}, {"chat.exe", kBoot + 1000}, {}, 1},
        {"window closed", true, chat, std::nullopt, {"chat.exe", kBoot + 1000}, {}, 0},
        {"handle now names another process's window", true, chat, World::Window{400, true, "Chat"},
         {"chat.exe", kBoot + 1000}, {}, 0},
        {"the process id now names another program", true, chat, showing, {"other.exe", kBoot + 1000}, {}, 0},
        {"record without a process id", true, without_pid, showing, {"chat.exe", kBoot + 1000}, {}, 0},
        {"skip record of another boot", false, with_mode(RestoreMode::Skip), showing, {"chat.exe", kBoot + 1000},
         {}, 0},
        {"another boot, window retitled", false, chat, World::Window{100, true, "Inbox"}, {"chat.exe", kBoot + 1000},
         {}, 0},
        {"another boot, process younger than the file", false, chat, showing, {"chat.exe", kWritten + 1}, {}, 0},
    };
    for (const auto& c : cases) {
        World world;
        if (c.window) world.windows[c.record.hwnd] = *c.window;
        world.processes[100] = c.process;
        world.processes[400] = {"notes.exe", kBoot + 2000};
        Snapshot file;
        file.schema = 1;
        file.boot_time_ms = kBoot;
        file.hidden = {c.record};
        RecordingSink sink;
        HiddenState state;
        WorldWindows windows(world);
        const AdoptionCounts counts =
            adopt_snapshot(file, c.same_boot, kWritten, world.probes(), sink, state, windows);
        EXPECT_EQ(windows.commands, c.commands) << c.name;
        EXPECT_EQ(counts.kept, c.kept) << c.name;
        EXPECT_EQ(counts.restored, c.commands.empty() ? 0u : 1u) << c.name;
        EXPECT_EQ(state.hidden.size(), c.kept) << c.name << ": a restored window is not held";
        // Known as to show, behind a hide that may still land, until seen hidden and back.
        if (c.same_boot && !c.commands.empty()) {
            EXPECT_EQ(state.on_their_way.entries().size(), 1u) << c.name;
            EXPECT_EQ(state.on_their_way.find(0x10) ? *state.on_their_way.find(0x10) : WindowOnItsWay{},
                      (WindowOnItsWay{0x10, 100, true, 2, true}))
                << c.name;
        }
    }
}

// The crashed run's commands still on their way, as recovery.json names
// them, count from the start: a window to which a show is on its way is
// known to show, and a hidden window that shows because its hide has not
// landed yet gets its restore behind that hide, known to come back after
// being hidden once more. Entries of windows gone or now of another process,
// and every entry of a file from another boot, are left out.
TEST(RecoveryAdoption, CommandsOfTheCrashedRunStillOnTheirWayCountFromTheStart) {
    World world = three_windows_world();
    world.windows[0x10].visible = true;            // its hide is still on its way
    world.windows[0x40] = {100, false, "Chat 2"};  // a show is on its way to it
    world.windows[0x50] = {300, true, "Player"};   // an entry of a window now of another process
    Snapshot file = three_windows_file();
    file.on_their_way = {{0x10, 100, false, 1, true},
                         {0x40, 100, true, 2, true},
                         {0x50, 200, true, 1, false},
                         {0x60, 100, false, 1, true}};
    for (const bool same_boot : {true, false}) {
        SCOPED_TRACE(same_boot ? "same boot" : "another boot");
        RecordingSink sink;
        HiddenState state;
        WorldWindows windows(world);
        const AdoptionCounts counts = adopt_snapshot(file, same_boot, kWritten, world.probes(), sink, state, windows);
        if (same_boot) {
            EXPECT_EQ(counts, (AdoptionCounts{1, 2, 0, 1}));
            EXPECT_FALSE(is_hidden(state, 0x10));
            EXPECT_THAT(windows.commands, ::testing::ElementsAre("maximize 16"));
            // 0x40 was hidden since the file was written: one change less to come.
            EXPECT_THAT(state.on_their_way.entries(),
                        ::testing::ElementsAre(WindowOnItsWay{0x10, 100, true, 2, true},
                                               WindowOnItsWay{0x40, 100, true, 1, false}));
        } else {
            EXPECT_FALSE(is_hidden(state, 0x10)) << "a window of another boot must prove itself hidden";
            for (const WindowOnItsWay& entry : state.on_their_way.entries())
                EXPECT_NE(entry.hwnd, 0x40) << "an entry of another boot was taken";
        }
    }
}

class RecoveryFileAdoption : public ::testing::Test {
protected:
    void SetUp() override { testing::LogCapture::instance(); }
    void write(const std::string& text) { std::ofstream(path(), std::ios::binary) << text; }
    std::filesystem::path path() const { return dir.path() / "recovery.json"; }
    bool adopt(const World& world, std::int64_t current_boot) {
        WorldWindows windows(world);
        return adopt_recovery_file(path(), current_boot, world.probes(), sink, state, windows, notifier, true);
    }

    testing::TempDir dir;
    RecordingSink sink;
    HiddenState state;
    Notifier notifier;
};

TEST_F(RecoveryFileAdoption, MissingFileAdoptsNothing) {
    EXPECT_FALSE(adopt(three_windows_world(), kBoot));
    EXPECT_TRUE(state.hidden.empty());
}

TEST_F(RecoveryFileAdoption, UnparsableFileIsSetAside) {
    const auto before = testing::LogCapture::instance().count("恢复文件解析失败");
    write("{\"schema\":1,");
    EXPECT_FALSE(adopt(three_windows_world(), kBoot));
    EXPECT_FALSE(std::filesystem::exists(path()));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "recovery.json.corrupt"));
    EXPECT_EQ(testing::LogCapture::instance().count("恢复文件解析失败"), before + 1);
}

TEST_F(RecoveryFileAdoption, BootTimeDecides) {
    const World world = three_windows_world();
    const std::string text = serialize_snapshot(three_windows_file());

    write(text);  // 4 s of drift: adopted
    EXPECT_TRUE(adopt(world, kBoot + 4000));
    EXPECT_EQ(state.hidden.size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(path()));  // the caller rewrites it

    // 6 s apart: the windows still prove themselves (same titles, processes
    // older than the file), so the file is adopted.
    state = {};
    EXPECT_TRUE(adopt(world, kBoot + 6000));

    // 6 s apart with every record dead: deleted.
    state = {};
    World empty;
    EXPECT_FALSE(adopt(empty, kBoot + 6000));
    EXPECT_FALSE(std::filesystem::exists(path()));
    EXPECT_TRUE(state.hidden.empty());

    // Another schema: deleted without adoption.
    Snapshot other = three_windows_file();
    other.schema = 2;
    write(serialize_snapshot(other));
    EXPECT_FALSE(adopt(world, kBoot));
    EXPECT_FALSE(std::filesystem::exists(path()));
}

TEST_F(RecoveryFileAdoption, MismatchIsLoggedAndNotifiedWithItsCounts) {
    World all_gone = three_windows_world();
    all_gone.windows.clear();
    World one_showing = three_windows_world();
    one_showing.windows[0x20].visible = true;
    const struct {
        const char* name;
        World world;
        const char* line;
        const char* kept;
        const char* lost;
    } cases[] = {
        {"every window gone", all_gone,
         "上次异常退出后接管隐藏记录：0 个窗口仍藏着，继续保持；3 "
         "条记录与当初对不上（窗口已关闭、句柄被复用或已被显示出来），已丢弃；另解除 3 项进程副作用",
         "0", "3"},
        {"one window of three gone", three_windows_world(),
         "上次异常退出后接管隐藏记录：2 个窗口仍藏着，继续保持；1 "
         "条记录与当初对不上（窗口已关闭、句柄被复用或已被显示出来），已丢弃\n",
         "2", "1"},
        {"a window of its program showing again", one_showing,
         "上次异常退出后接管隐藏记录：1 个窗口仍藏着，继续保持；2 "
         "条记录与当初对不上（窗口已关闭、句柄被复用或已被显示出来），已丢弃；其中 1 "
         "个窗口仍在原进程下显示着（当初的隐藏可能尚未生效），已补发恢复显示\n",
         "1", "2"},
    };
    for (const auto& c : cases) {
        WorldWindows windows(c.world);
        auto [toasts, received] = make_toast_queue();
        state = {};
        write(serialize_snapshot(three_windows_file()));
        const std::size_t logged = testing::LogCapture::instance().count(c.line);
        EXPECT_TRUE(adopt_recovery_file(path(), kBoot, c.world.probes(), sink, state, windows, toasts, true))
            << c.name;
        EXPECT_EQ(testing::LogCapture::instance().count(c.line), logged + 1) << c.name;
        const std::optional<ToastMessage> toast = received.try_receive();
        ASSERT_TRUE(toast) << c.name;
        EXPECT_EQ(toast->title, i18n_text(text_id::recovery_mismatch_title)) << c.name;
        EXPECT_EQ(toast->body, fill_text_args(text_id::recovery_mismatch_body, {{"kept", c.kept}, {"lost", c.lost}}))
            << c.name;
        // Switched off: logged alike, not notified.
        write(serialize_snapshot(three_windows_file()));
        state = {};
        EXPECT_TRUE(adopt_recovery_file(path(), kBoot, c.world.probes(), sink, state, windows, toasts, false))
            << c.name;
        EXPECT_FALSE(received.try_receive()) << c.name;
    }
}

// The origins the hide recorded decide what a release after a restart gives
// back, not the scope configured now; what the file does not record (an
// earlier version's file, or a record written before its hide decided it)
// is worked out by the scope now configured.
TEST_F(RecoveryFileAdoption, RecordedOriginsWinOverTheScopeNowConfigured) {
    World world;
    world.windows[0x10] = {100, false, "Chat"};
    world.windows[0x20] = {200, false, "Notes"};
    world.processes[100] = {"chat.exe", kBoot + 1000};
    world.processes[101] = {"chat.exe", kBoot + 1100};  // 100's child, no window
    world.processes[200] = {"notes.exe", kBoot + 2000};

    // As a run with the "tree" scope held it when it crashed.
    HiddenState before;
    before.hidden = {{0x10, 100, "C:\\chat.exe", "chat.exe", "Chat", RestoreMode::Show},
                     {0x20, 200, "C:\\notes.exe", "notes.exe", "Notes", RestoreMode::Show}};
    before.frozen = {{100, kBoot + 1000}, {101, kBoot + 1100}, {200, kBoot + 2000}};
    before.frozen_origins = {{100, {100}}, {101, {100}}, {200, {200}}};
    before.efficiency = {{101, kBoot + 1100}};  // not decided yet: no origins
    RecoveryWriter writer(path());
    ASSERT_TRUE(writer.write_recovery(snapshot_hidden_state(before), notifier));

    testing::FakeProcesses processes;
    processes.processes[100] = {kBoot + 1000, "C:\\chat.exe", 0};
    processes.processes[101] = {kBoot + 1100, "C:\\chat.exe", 100};
    processes.processes[200] = {kBoot + 2000, "C:\\notes.exe", 0};
    Setting now;
    now.power_scope = "self";
    now.efficiency_scope = "tree";
    ASSERT_TRUE(adopt(world, current_boot_time_ms()));
    rebuild_scope_origins(state, now, processes);
    EXPECT_EQ(state.frozen_origins, before.frozen_origins);
    EXPECT_EQ(state.efficiency_origins, (ScopeOrigins{{101, {100}}}));

    // Only the records taken over keep theirs.
    Snapshot file = *parse_snapshot(*read_file_bytes(path()));
    file.frozen_origins.push_back({300, {100}});
    file.frozen.erase(file.frozen.begin() + 1);  // 101
    HiddenState taken;
    WorldWindows windows(world);
    adopt_snapshot(file, true, kWritten, world.probes(), sink, taken, windows);
    EXPECT_EQ(taken.frozen_origins, (ScopeOrigins{{100, {100}}, {200, {200}}}));
}

// The file's time is read to the millisecond: a process started in the same
// second as the file was written must not look younger than the file.
TEST(RecoveryFileTime, IsReadToTheMillisecond) {
    using namespace std::chrono;
    auto now_ms = [] { return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count(); };
    // Well inside a second, so that a time cut to whole seconds falls short.
    while (now_ms() % 1000 < 300 || now_ms() % 1000 > 700) std::this_thread::sleep_for(milliseconds(5));
    testing::TempDir dir;
    const std::filesystem::path file = dir.path() / "recovery.json";
    const std::int64_t before = now_ms();
    std::ofstream(file, std::ios::binary) << "{}";
    const std::int64_t after = now_ms();
    const std::optional<std::int64_t> written = file_written_ms(file);
    ASSERT_TRUE(written);
    EXPECT_GE(*written, before - 50);
    EXPECT_LE(*written, after + 50);
    EXPECT_FALSE(file_written_ms(dir.path() / "missing.json"));
}

}  // namespace
}  // namespace veilmark
