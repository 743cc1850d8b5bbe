// The engine over real windows of helper processes: hiding by rules,
// recovery.json ahead of the first change, restore states, a window closed
// and one re-created while hidden, freezing through the effects worker, and
// programs that are suspended while their windows are hidden and shown.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "veilmark/common/file_system.hpp"
#include "veilmark/common/recovery_file.hpp"
#include "veilmark/core/effects/effects_worker.hpp"
#include "veilmark/core/hiding/held_effects.hpp"
#include "veilmark/core/hiding/hide_engine.hpp"
#include "veilmark/core/hiding/left_in_doubt.hpp"
#include "veilmark/core/hiding/restore_engine.hpp"
#include "veilmark/core/targets/target_selection.hpp"
#include "veilmark/core/targets/window_enumeration.hpp"
#include "veilmark/testing/support.hpp"
#include "veilmark/testing/poll.hpp"

namespace veilmark {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr wchar_t kClassName[] = L"VeilmarkHidingFixture";

bool poll_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    return testing::poll_until(condition, limit, 10ms);
}

using NtProcessCall = LONG(NTAPI*)(HANDLE);
NtProcessCall nt_call(const char* name) {
    return reinterpret_cast<NtProcessCall>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name));
}

// hiding_window_helper with its child, its beat counter and its events.
class Helper {
public:
    // `mode`: the helper's own (see hiding_window_helper.cpp), none for its
    // full set of windows.
    explicit Helper(const std::wstring& mode = L"") {
        tag_ = testing::unique_wname(L"hiding");
        const std::wstring ready = tag_ + L"-ready";
        quit_name_ = tag_ + L"-quit";
        ready_ = CreateEventW(nullptr, TRUE, FALSE, ready.c_str());
        child_ready_ = CreateEventW(nullptr, TRUE, FALSE, (ready + L"-child").c_str());
        quit_ = CreateEventW(nullptr, TRUE, FALSE, quit_name_.c_str());
        again_ = CreateEventW(nullptr, FALSE, FALSE, (quit_name_ + L"-again").c_str());
        again_done_ = CreateEventW(nullptr, FALSE, FALSE, (quit_name_ + L"-again-done").c_str());
        std::wstring command = L"\"" + testing::program_path("hiding_window_helper").wstring() + L"\" \"" + tag_ +
                               L"\" " + ready + L" " + quit_name_ + (mode.empty() ? L"" : L" " + mode);
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
            return;
        CloseHandle(info.hThread);
        process_ = info.hProcess;
        pid_ = info.dwProcessId;
        const HANDLE waits[] = {ready_, process_};
        if (WaitForMultipleObjects(2, waits, FALSE, 30000) != WAIT_OBJECT_0) return;
        mapping_ = OpenFileMappingW(FILE_MAP_READ, FALSE, (quit_name_ + L"-beat").c_str());
        if (mapping_) beat_ = static_cast<volatile LONG*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, sizeof(LONG)));
        ready_ok_ = beat_ != nullptr;
    }
    ~Helper() {
        resume();
        SetEvent(quit_);
        if (process_ && WaitForSingleObject(process_, 10000) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
        if (beat_) UnmapViewOfFile(const_cast<LONG*>(beat_));
        for (HANDLE h : {mapping_, process_, ready_, child_ready_, quit_, again_, again_done_})
            if (h) CloseHandle(h);
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    bool ready() const { return ready_ok_; }
    std::uint32_t pid() const { return pid_; }
    HWND window(const std::wstring& name) const {
        return FindWindowW(kClassName, name.empty() ? L"" : (tag_ + L" " + name).c_str());
    }
    // The untitled window of the helper process itself.
    HWND untitled() const {
        for (HWND w = FindWindowExW(nullptr, nullptr, kClassName, L""); w;
             w = FindWindowExW(nullptr, w, kClassName, L"")) {
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            if (pid == pid_) return w;
        }
        return nullptr;
    }

    // Whether the process runs: its counter moves within a while.
    bool running() const {
        const LONG before = *beat_;
        return poll_until([&] { return *beat_ != before; }, 2s);
    }
    bool stopped() const {
        return poll_until(
            [&] {
                const LONG before = *beat_;
                std::this_thread::sleep_for(150ms);
                return *beat_ == before;
            },
            10s);
    }

    bool recreate_again() {
        SetEvent(again_);
        return WaitForSingleObject(again_done_, 10000) == WAIT_OBJECT_0;
    }

    void suspend() {
        if (nt_call("NtSuspendProcess")(process_) == 0) ++suspended_;
    }
    void resume() {
        for (; suspended_ > 0; --suspended_) nt_call("NtResumeProcess")(process_);
    }

private:
    std::wstring tag_;
    std::wstring quit_name_;
    HANDLE ready_ = nullptr;
    HANDLE child_ready_ = nullptr;
    HANDLE quit_ = nullptr;
    HANDLE again_ = nullptr;
    HANDLE again_done_ = nullptr;
    HANDLE process_ = nullptr;
    HANDLE mapping_ = nullptr;
    volatile LONG* beat_ = nullptr;
    std::uint32_t pid_ = 0;
    int suspended_ = 0;
    bool ready_ok_ = false;
};

// The desktop, with every command it is given noted and a look before the
// first; its clock can be moved ahead (core's settle times without waiting
// them out), and it can say that every program answers.
class RecordingWindowOps final : public WindowOps {
public:
    std::map<std::int64_t, std::vector<ShowCommand>> commands;
    std::function<void()> before_first_show;
    Clock::duration ahead{};
    bool answers_while_suspended = false;

    bool exists(std::int64_t h) override { return real_->exists(h); }
    std::uint32_t process_id(std::int64_t h) override { return real_->process_id(h); }
    bool visible(std::int64_t h) override { return real_->visible(h); }
    bool minimized(std::int64_t h) override { return real_->minimized(h); }
    bool maximized(std::int64_t h) override { return real_->maximized(h); }
    bool answering(std::int64_t h) override { return answers_while_suspended || real_->answering(h); }
    void show(std::int64_t h, ShowCommand command) override {
        if (before_first_show) std::exchange(before_first_show, {})();
        commands[h].push_back(command);
        real_->show(h, command);
    }
    std::vector<WindowInfo> enumerate() override { return real_->enumerate(); }
    std::int64_t foreground() override { return real_->foreground(); }
    std::vector<OwnedWindow> owned_visible_windows() override { return real_->owned_visible_windows(); }
    std::unordered_set<std::uint32_t> processes_showing_windows() override {
        return real_->processes_showing_windows();
    }
    Clock::time_point now() override { return real_->now() + ahead; }
    void pause(std::chrono::milliseconds d) override { real_->pause(d); }

private:
    std::unique_ptr<WindowOps> real_ = make_system_window_ops();
};

class HidingOnTheDesktop : public ::testing::Test {
protected:
    HidingOnTheDesktop() {
        config.process_rules = {ProcessRule{.process = "hiding_window_helper.exe", .by_name = true,
                                            .include_untitled = true}};
        config.setting.hide_current = false;
        config.setting.mute_after_hide = false;
        config.setting.minimize_before_hide = true;
        config.setting.power_scope = "self";
    }
    ~HidingOnTheDesktop() override {
        if (worker) stop_effects_worker(*worker);
    }

    bool start_worker() {
        auto started = start_effects_worker(dir.path(), load_power_stats(dir.path()));
        if (!started) return false;
        worker.emplace(std::move(*started));
        sink = &*worker;
        return true;
    }

    static bool visible(HWND w) { return IsWindowVisible(w) != FALSE; }
    static std::int64_t value(HWND w) { return window_handle_value(w); }

    testing::TempDir dir;
    std::optional<EffectsWorkerHandle> worker;
    EffectSink* sink = nullptr;
    RecoveryWriter writer{dir.path() / "recovery.json"};
    Notifier notifier;
    Config config;
    HiddenState state;
    RecordingWindowOps windows;
    std::unique_ptr<ProcessQueries> processes = make_system_process_queries();
    HidingContext context() { return HidingContext{config, state, *sink, notifier, writer, windows, *processes, {}}; }
};

TEST_F(HidingOnTheDesktop, HidesTheChosenWindowsAndBringsEachBackInItsState) {
    ASSERT_TRUE(start_worker());
    Helper helper;
    ASSERT_TRUE(helper.ready());
    const HWND normal = helper.window(L"normal"), maximised = helper.window(L"maximised"),
               minimised = helper.window(L"minimised"), owner = helper.window(L"owner"),
               dialog = helper.window(L"dialog"), dialog2 = helper.window(L"dialog 2"),
               child = helper.window(L"child"), untitled = helper.untitled();
    ASSERT_TRUE(normal && maximised && minimised && owner && dialog && dialog2 && child && untitled);
    ASSERT_TRUE(IsZoomed(maximised) && IsIconic(minimised));

    std::optional<Snapshot> file_before;
    windows.before_first_show = [&] {
        auto text = read_file_bytes(writer.path());
        file_before = text ? parse_snapshot(*text).value_or(Snapshot{}) : Snapshot{};
    };
    HidingContext ctx = context();
    const HideOutcome outcome = trigger_hide(ctx, TriggerSource::Hotkey);
    EXPECT_EQ(outcome.hidden.size(), 9u);

    ASSERT_TRUE(file_before);
    EXPECT_EQ(file_before->hidden.size(), 9u) << "recovery.json lists every window before the first one changes";
    for (HWND w : {normal, maximised, minimised, owner, dialog, dialog2, child, untitled})
        EXPECT_FALSE(visible(w)) << "hidden once the hide returns";

    // Closed while hidden, and re-created while hidden.
    PostMessageW(untitled, WM_CLOSE, 0, 0);
    ASSERT_TRUE(poll_until([&] { return !IsWindow(untitled); }));
    const HWND again_before = helper.window(L"again");
    ASSERT_TRUE(helper.recreate_again());
    const HWND again = helper.window(L"again");
    ASSERT_NE(again, again_before);

    const ShowOutcome shown = show_all(ctx, TriggerSource::Hotkey);
    EXPECT_EQ(shown, (ShowOutcome{7, 2, 1, 0}));
    EXPECT_TRUE(visible(normal) && !IsIconic(normal) && !IsZoomed(normal));
    EXPECT_TRUE(visible(maximised) && IsZoomed(maximised));
    EXPECT_TRUE(visible(minimised) && IsIconic(minimised));
    for (HWND w : {owner, dialog, dialog2, child, again}) EXPECT_TRUE(visible(w));
    // The minimised window is never activated: it is only ever minimised without activation or hidden.
    EXPECT_THAT(windows.commands[value(minimised)],
                ::testing::ElementsAre(ShowCommand::ShowMinNoActive, ShowCommand::Hide, ShowCommand::ShowMinNoActive));
    EXPECT_FALSE(path_exists(writer.path()));
}

TEST_F(HidingOnTheDesktop, FreezesTheProgramWhileItsWindowsAreHidden) {
    ASSERT_TRUE(start_worker());
    config.setting.freeze_after_hide = true;
    Helper helper;
    ASSERT_TRUE(helper.ready());
    ASSERT_TRUE(helper.running());
    HidingContext ctx = context();
    trigger_hide(ctx, TriggerSource::Hotkey);
    ASSERT_EQ(state.frozen.size(), 2u) << "the helper and its child";
    EXPECT_TRUE(helper.stopped());

    // Another hide while the program is frozen neither waits on it nor drops its records.
    const auto started = Clock::now();
    trigger_hide(ctx, TriggerSource::Hotkey);
    EXPECT_LT(Clock::now() - started, 4s);
    EXPECT_EQ(state.hidden.size(), 9u);

    const auto show_started = Clock::now();
    show_all(ctx, TriggerSource::Hotkey);
    EXPECT_LT(Clock::now() - show_started, 4s);
    EXPECT_TRUE(poll_until([&] { return visible(helper.window(L"normal")); }));
    EXPECT_TRUE(helper.running());
}

// A program suspended by someone else: the hide and the show are posted, the
// agent goes on within the bound, the records stay, and the program catches
// up once it runs again.
TEST_F(HidingOnTheDesktop, HidesAndRestoresTheWindowsOfASuspendedProgramWithinTheBound) {
    ASSERT_TRUE(start_worker());
    config.setting.minimize_before_hide = false;
    Helper helper;
    ASSERT_TRUE(helper.ready());
    const HWND normal = helper.window(L"normal");
    const HWND child = helper.window(L"child");
    const std::vector<WindowInfo> listed = enumerate_windows();
    const TargetSelection selection = select_targets(config, listed, 0);
    HidingContext ctx = context();

    helper.suspend();
    const auto started = Clock::now();
    prepare_hide(ctx, selection.targets, listed);
    EXPECT_LT(Clock::now() - started, 2s);
    EXPECT_TRUE(is_hidden(state, value(normal)));
    EXPECT_NE(state.on_their_way.find(value(normal)), nullptr);
    EXPECT_TRUE(poll_until([&] { return !visible(child); })) << "the child process runs and hides its window";

    const auto show_started = Clock::now();
    const ShowOutcome shown = show_all(ctx, TriggerSource::Hotkey);
    EXPECT_LT(Clock::now() - show_started, 2s);
    EXPECT_EQ(shown.shown, 9u);
    EXPECT_TRUE(poll_until([&] { return visible(child); }));

    helper.resume();
    EXPECT_TRUE(poll_until([&] { return visible(normal) && !IsIconic(normal); }))
        << "the program acts on hide and show in order once it runs";
}

// What the system lets core see of a suspended program (answering), under
// Wine. A program suspended in a wait with a time limit of its own (this
// helper waits a second at a time) is counted not answering once its thread
// has taken no message for 5 s, and answering again once it runs. One
// suspended while it waits in a plain GetMessage still answers, also with
// core's commands posted to it: the system sees a thread that waits for its
// messages (Windows counts it the same way, by its own account). Only a
// wake-up that ended that wait as the suspension took hold (a new window's
// first events from the display, say) makes it count as hung 5 s later.
// Asking sends the window nothing, so it returns at once either way.
TEST_F(HidingOnTheDesktop, AProgramSuspendedInATimedWaitIsFoundNotAnsweringUntilItRunsAgain) {
    Helper helper;
    ASSERT_TRUE(helper.ready());
    const std::int64_t normal = value(helper.window(L"normal"));
    const std::unique_ptr<WindowOps> windows = make_system_window_ops();
    EXPECT_TRUE(windows->answering(normal));

    helper.suspend();
    ASSERT_TRUE(helper.stopped());
    EXPECT_TRUE(poll_until([&] { return !windows->answering(normal); }, 30s)) << "never counted as not answering";
    const auto asked = Clock::now();
    EXPECT_FALSE(windows->answering(normal));
    EXPECT_LT(Clock::now() - asked, 1s) << "asking waited for the suspended program";

    helper.resume();
    EXPECT_TRUE(poll_until([&] { return windows->answering(normal); }, 30s)) << "still not answering once it runs";
}

TEST_F(HidingOnTheDesktop, AProgramSuspendedWhileItWaitsInGetMessageStillAnswers) {
    Helper helper(L"--get-message");
    ASSERT_TRUE(helper.ready());
    const HWND waiting = helper.window(L"waiting");
    ASSERT_NE(waiting, nullptr);
    const std::int64_t window = value(waiting);
    const std::unique_ptr<WindowOps> windows = make_system_window_ops();
    std::this_thread::sleep_for(1s);  // its new window's first events served

    helper.suspend();
    ASSERT_TRUE(helper.stopped());
    windows->show(window, ShowCommand::Hide);
    const auto suspended = Clock::now();
    while (Clock::now() - suspended < 8s) {
        const auto asked = Clock::now();
        ASSERT_TRUE(windows->answering(window))
            << "counted as not answering after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(asked - suspended).count() << " ms";
        EXPECT_LT(Clock::now() - asked, 1s) << "asking waited for the suspended program";
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(visible(waiting)) << "a suspended program carried out the hide";

    helper.resume();
    EXPECT_TRUE(poll_until([&] { return !visible(waiting); })) << "the hide never landed once it ran";
    EXPECT_TRUE(windows->answering(window));
}

// A program suspended by another tool while it waits in GetMessage is given
// a hide, a show all and, past the settle time, a hide again, and then runs
// again: it carries out the three in order. Whatever core made of the time
// between, the window ends hidden with its record or on screen with none,
// never hidden with none, and a show all brings it back. Played with what
// the system says of the program (it answers, unless a stray wake-up ended
// its wait) and with it answering throughout, whatever befalls it; core's
// clock is moved past the settle time rather than waiting it out.
struct SuspendedAnswers {
    const char* name;
    bool throughout = false;
};

class SuspendedInGetMessage : public HidingOnTheDesktop, public ::testing::WithParamInterface<SuspendedAnswers> {};

TEST_P(SuspendedInGetMessage, ItsWindowNeverEndsHiddenWithNoRecord) {
    ASSERT_TRUE(start_worker());
    Helper helper(L"--get-message");
    ASSERT_TRUE(helper.ready());
    const HWND waiting = helper.window(L"waiting");
    ASSERT_NE(waiting, nullptr);
    const std::int64_t hwnd = value(waiting);
    windows.answers_while_suspended = GetParam().throughout;
    HidingContext ctx = context();
    std::this_thread::sleep_for(1s);  // its new window's first events served
    auto follow_up = [&] {
        state.on_their_way.look_at_all(windows);
        let_go_of_windows_left_in_doubt(state, windows);
        settle_held_effects(ctx);
    };

    helper.suspend();
    ASSERT_TRUE(helper.stopped());
    trigger_hide(ctx, TriggerSource::Hotkey);
    ASSERT_TRUE(is_hidden(state, hwnd));
    show_all(ctx, TriggerSource::Hotkey);
    follow_up();
    for (int look = 0; look < 8; ++look) {  // the agent's follow-up past the settle time
        windows.ahead += 10s;
        follow_up();
    }
    trigger_hide(ctx, TriggerSource::Hotkey);
    follow_up();

    helper.resume();
    ASSERT_TRUE(helper.running());
    ASSERT_TRUE(poll_until([&] { return !visible(waiting); }, 10s)) << "the program never carried out the hides";
    for (int look = 0; look < 8; ++look) {
        std::this_thread::sleep_for(100ms);
        windows.ahead += 10s;
        follow_up();
    }
    if (visible(waiting)) {
        EXPECT_FALSE(is_hidden(state, hwnd)) << "on screen with a record";
    } else {
        EXPECT_TRUE(is_hidden(state, hwnd)) << "hidden with no record";
    }
    show_all(ctx, TriggerSource::Hotkey);
    EXPECT_TRUE(poll_until([&] { return visible(waiting); })) << "not brought back";
}

INSTANTIATE_TEST_SUITE_P(Answering, SuspendedInGetMessage,
                         ::testing::Values(SuspendedAnswers{"AsTheSystemSays", false},
                                           SuspendedAnswers{"AnsweringThroughout", true}),
                         [](const ::testing::TestParamInfo<SuspendedAnswers>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
}  // namespace veilmark
