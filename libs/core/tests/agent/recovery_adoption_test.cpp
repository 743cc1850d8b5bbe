// Taking over a crashed run's recovery.json, over a scripted set of windows
// and processes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.hpp"
#include "recovery_world.hpp"
#include "veilmark/common/recovery_file.hpp"
#include "veilmark/core/agent/recovery_adoption.hpp"
#include "veilmark/core/texts/texts.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark {
namespace {

struct RecordingSink : EffectSink {
    std::vector<EffectJob> jobs;
    void send(EffectJob job) override { jobs.push_back(std::move(job)); }
};

using World = testing::RecoveryWorld;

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
    const AdoptionCounts counts =
        adopt_snapshot(three_windows_file(), true, kWritten, world.probes(), sink, state);
    EXPECT_EQ(counts, (AdoptionCounts{2, 1, 0}));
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
    const AdoptionCounts counts = adopt_snapshot(file, true, kWritten, world.probes(), sink, state);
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
    const AdoptionCounts counts =
        adopt_snapshot(three_windows_file(), false, kWritten, world.probes(), sink, state);
    EXPECT_EQ(counts, (AdoptionCounts{1, 2, 0}));
    ASSERT_EQ(state.hidden.size(), 1u);
    EXPECT_EQ(state.hidden[0].hwnd, 0x10);
}

class RecoveryFileAdoption : public ::testing::Test {
protected:
    void SetUp() override { testing::LogCapture::instance(); }
    void write(const std::string& text) { std::ofstream(path(), std::ios::binary) << text; }
    std::filesystem::path path() const { return dir.path() / "recovery.json"; }
    bool adopt(const World& world, std::int64_t current_boot) {
        return adopt_recovery_file(path(), current_boot, world.probes(), sink, state, notifier, true);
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
    };
    for (const auto& c : cases) {
        auto [toasts, received] = make_toast_queue();
        state = {};
        write(serialize_snapshot(three_windows_file()));
        const std::size_t logged = testing::LogCapture::instance().count(c.line);
        EXPECT_TRUE(adopt_recovery_file(path(), kBoot, c.world.probes(), sink, state, toasts, true)) << c.name;
        EXPECT_EQ(testing::LogCapture::instance().count(c.line), logged + 1) << c.name;
        const std::optional<ToastMessage> toast = received.try_receive();
        ASSERT_TRUE(toast) << c.name;
        EXPECT_EQ(toast->title, i18n_text(text_id::recovery_mismatch_title)) << c.name;
        EXPECT_EQ(toast->body, fill_text_args(text_id::recovery_mismatch_body, {{"kept", c.kept}, {"lost", c.lost}}))
            << c.name;
        // Switched off: logged alike, not notified.
        write(serialize_snapshot(three_windows_file()));
        state = {};
        EXPECT_TRUE(adopt_recovery_file(path(), kBoot, c.world.probes(), sink, state, toasts, false)) << c.name;
        EXPECT_FALSE(received.try_receive()) << c.name;
    }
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
