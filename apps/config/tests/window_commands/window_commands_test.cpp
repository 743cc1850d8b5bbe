// The window commands' decisions through fakes of the system: whom a freeze
// or resume reaches, how the tool or the native calls are chosen and
// failures counted, when windows are shown or hidden here instead of by
// core, which paths get icons, and the wiring into the dispatcher.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "commands/freeze_targets.hpp"
#include "commands/process_freezing.hpp"
#include "commands/window_commands.hpp"
#include "commands/window_visibility.hpp"
#include "veilmark/core/texts/texts.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark::config {
namespace {

using Pids = std::vector<std::uint32_t>;
constexpr std::uint32_t kOwnPid = 500;

// 100 editor.exe -> 101 helper.exe -> 102 helper.exe; 103 editor.exe and
// 104 EDITOR.EXE other instances; 200 Veilmark.exe; 201 CORE.exe;
// 500 this program -> 501 its browser -> 502 renderer; 300 other.exe, whose
// parent id 100 was reused: it started before 100.
ProcessSnapshot world() {
    ProcessSnapshot snapshot;
    snapshot.names = {{100, "editor.exe"},   {101, "helper.exe"},   {102, "helper.exe"},
                      {103, "editor.exe"},   {104, "EDITOR.EXE"},   {200, "Veilmark.exe"},
                      {201, "CORE.exe"},     {500, "veilmark-config.exe"}, {501, "msedgewebview2.exe"},
                      {502, "msedgewebview2.exe"}, {300, "other.exe"}};
    snapshot.parents = {{100, 4}, {101, 100}, {102, 101}, {103, 4},   {104, 4},  {200, 4},
                        {201, 200}, {500, 4}, {501, 500}, {502, 501}, {300, 100}};
    return snapshot;
}

// Each process starts at 1000 plus its id, so every parent is older than its children (100 at
// 1100, 101 at 1101); 300 alone starts at 1, before 100, which lets the tree walk from 100 tell
// that 300 is not really its child.
std::optional<std::int64_t> start_of(std::uint32_t pid) {
    if (pid == 300) return 1;  // older than its supposed parent
    return 1000 + pid;
}

// The table runs every scope word against the same world. A freeze drops the own process, core and
// their trees, while a resume drops nothing. The tree and image scopes drop zero ids and repeats,
// which the self scope keeps.
TEST(FreezeTargets, ScopesAndExclusions) {
    struct Case {
        const char* label;
        Pids pids;
        const char* scope;
        PidAction action;
        Pids expected;
    };
    using enum PidAction;
    const Case cases[] = {
        {"tree takes descendants, not a reused parent id's child", {100}, "tree", Freeze, {100, 101, 102}},
        {"scope word trimmed and lower-cased", {100}, "  TREE\t", Freeze, {100, 101, 102}},
        {"tree of an ended process keeps the id", {999, 0}, "tree", Freeze, {999}},
        {"image reaches every instance, case ignored", {103, 0}, "image", Freeze, {100, 103, 104}},
        {"image of an unknown id keeps the id", {999}, "image", Freeze, {999}},
        {"other words act as self: order, repeats and zeros kept", {7, 0, 5, 7}, "everything", Freeze, {7, 0, 5, 7}},
        {"self with zeros", {0, 1234}, "self", Resume, {0, 1234}},
        {"own process and its browser are never frozen", {501, 100, 500, 502}, "self", Freeze, {100}},
        {"own tree reached through the scope is dropped too", {500}, "tree", Freeze, {}},
        {"core never frozen, whatever the case of its name", {200, 201, 101}, "self", Freeze, {101}},
        {"core's tree is dropped with it", {200}, "tree", Freeze, {}},
        {"resume drops nothing", {500, 200, 201}, "self", Resume, {500, 200, 201}},
        {"empty list", {}, "tree", Freeze, {}},
    };
    // Built once and shared by every case, since each case only reads it.
    const ProcessSnapshot snapshot = world();
    for (const Case& c : cases) {
        // The start-time lookup is passed so the walk can reject 300; the calls below omit it.
        EXPECT_EQ(pid_action_targets(c.pids, c.scope, snapshot, c.action, kOwnPid, start_of), c.expected) << c.label;
    }
    // A failed snapshot: the given ids alone, own process still left out.
    EXPECT_EQ(pid_action_targets(Pids{100, 500, 200}, "tree", {}, PidAction::Freeze, kOwnPid), (Pids{100, 200}));
    // Even without a snapshot the image scope collapses the repeated id, unlike the self scope.
    EXPECT_EQ(pid_action_targets(Pids{100, 100}, "image", {}, PidAction::Freeze, kOwnPid), (Pids{100}));
}

// Records what the commands did to processes.
struct FakeProcesses {
    // Returned by the presence check; while false, apply_pids has to fall back to the native
    // calls.
    bool tool_present = false;
    // Ids whose native suspend or resume reports an error.
    std::set<std::uint32_t> failing;
    // Makes every run of the tool fail, whatever ids it is given.
    bool tool_fails = false;
    std::vector<std::string> calls;

    ProcessFreezingPort port() {
        ProcessFreezingPort port;
        // The same world as the target tests, so scopes resolve identically here.
        port.snapshot = world;
        port.start_time = start_of;
        port.own_pid = kOwnPid;
        // The folder shows up in the recorded lines for both the presence check and each tool run.
        port.program_dir = "/program";
        port.pssuspend_present = [this](const std::filesystem::path& folder) {
            calls.push_back("present " + folder.string());
            return tool_present;
        };
        // The arguments are joined with spaces, so a resume of 101 records as "tool /program -r
        // 101".
        port.run_pssuspend = [this](const std::filesystem::path& folder,
                                    const std::vector<std::string>& arguments) -> std::expected<void, EffectError> {
            std::string line = "tool " + folder.string();
            for (const auto& argument : arguments) line += " " + argument;
            calls.push_back(line);
            if (tool_fails) return std::unexpected(EffectError::pssuspend_failed("exit code: 1"));
            return {};
        };
        port.suspend = [this](std::uint32_t pid) -> std::expected<void, EffectError> {
            calls.push_back("suspend " + std::to_string(pid));
            if (failing.contains(pid)) return std::unexpected(EffectError::open_process("denied"));
            return {};
        };
        port.resume = [this](std::uint32_t pid) -> std::expected<void, EffectError> {
            calls.push_back("resume " + std::to_string(pid));
            if (failing.contains(pid)) return std::unexpected(EffectError::open_process("gone"));
            return {};
        };
        return port;
    }
};

TEST(ApplyPids, ChoosesTheToolOrTheNativeCallsAndCountsFailures) {
    // Failure texts follow the resolved language, and the expected strings below are English.
    resolve_language("en");
    {
        FakeProcesses fake;
        fake.tool_present = true;
        // Zero and the own process 500 never reach the tool, and success comes back as JSON null.
        EXPECT_EQ(apply_pids(fake.port(), Pids{101, 0, 500}, true, "self", PidAction::Freeze), json::Value(nullptr));
        EXPECT_EQ(fake.calls, (std::vector<std::string>{"present /program", "tool /program 101"}));
        fake.calls.clear();
        // Resume keeps 500. Each id gets its own tool run, with -r placed before the id.
        EXPECT_EQ(apply_pids(fake.port(), Pids{101, 500}, true, "self", PidAction::Resume), json::Value(nullptr));
        EXPECT_EQ(fake.calls,
                  (std::vector<std::string>{"present /program", "tool /program -r 101", "tool /program -r 500"}));
    }
    {
        // Asked for but missing: the native calls, silently.
        FakeProcesses fake;
        EXPECT_EQ(apply_pids(fake.port(), Pids{101}, true, "self", PidAction::Freeze), json::Value(nullptr));
        EXPECT_EQ(fake.calls, (std::vector<std::string>{"present /program", "suspend 101"}));
    }
    {
        // Not asked for: the tool is not even looked for.
        FakeProcesses fake;
        fake.tool_present = true;
        // With the tool not requested there is no presence call; native resumes follow the given
        // order, 102 then 101.
        EXPECT_EQ(apply_pids(fake.port(), Pids{102, 101}, false, "self", PidAction::Resume), json::Value(nullptr));
        EXPECT_EQ(fake.calls, (std::vector<std::string>{"resume 102", "resume 101"}));
    }
    {
        // A failing tool is not retried natively; every failure counts, the
        // zero counts in the total only, the dropped own process not at all.
        FakeProcesses fake;
        fake.tool_present = true;
        fake.tool_fails = true;
        // 500 is dropped, leaving the three targets 0, 101 and 102. The tool fails for 101 and
        // 102, which makes two failures. The zero is never sent but still counts toward the total,
        // hence "2 of 3".
        EXPECT_EQ(apply_pids(fake.port(), Pids{0, 101, 102, 500}, true, "self", PidAction::Freeze),
                  std::unexpected(std::string("Failed to freeze 2 of 3 processes")));
        // The three calls are one presence check and two tool runs, with no native suspend
        // afterwards.
        EXPECT_EQ(fake.calls.size(), 3u);
    }
    {
        FakeProcesses fake;
        fake.failing = {102};
        // The tree of 100 reaches 100, 101 and 102. Only 102 fails, yet every target is still
        // tried.
        EXPECT_EQ(apply_pids(fake.port(), Pids{100}, false, "tree", PidAction::Resume),
                  std::unexpected(std::string("Failed to resume 1 of 3 processes")));
        EXPECT_EQ(fake.calls, (std::vector<std::string>{"resume 100", "resume 101", "resume 102"}));
    }
    resolve_language("zh-CN");
    // The translated texts take the failed count first and the total second.
    EXPECT_EQ(pid_action_failure_text(PidAction::Freeze, 1, 2), "1/2 个进程冻结失败");
    EXPECT_EQ(pid_action_failure_text(PidAction::Resume, 3, 3), "3/3 个进程解冻失败");
    resolve_language("zh-TW");
    EXPECT_EQ(pid_action_failure_text(PidAction::Resume, 1, 4), "1/4 個程序解除凍結失敗");
    resolve_language("zh-CN");
}

TEST(ApplyPids, ToolPresenceIsAnyEntryOfThatName) {
    veilmark::testing::TempDir folder;
    // An empty folder reports absent, and so does a folder that does not exist, without raising an
    // error.
    EXPECT_FALSE(pssuspend_present(folder.path()));
    EXPECT_FALSE(pssuspend_present(folder.path() / "missing"));
    // A directory with the tool's name counts as present, so only the existence of the entry is
    // checked.
    std::filesystem::create_directory(folder.path() / "pssuspend64.exe");
    EXPECT_TRUE(pssuspend_present(folder.path()));
}

struct FakeCore {
    // Returned by send_once_ok; false stands for no core, a failed pipe, or any reply other than
    // ok.
    bool answers_ok = false;
    // The default is a transport failure whose text show_all_windows must pass on unchanged.
    std::expected<Response, std::string> notify_reply = std::unexpected(std::string("pipe gone"));
    // Both send_once_ok and notify log into this list, so the order of commands across the two is
    // kept.
    std::vector<Command> sent;
    std::vector<std::pair<std::int64_t, bool>> shown;

    WindowVisibilityPort port() {
        return WindowVisibilityPort{
            .send_once_ok = [this](const Command& command) {
                sent.push_back(command);
                return answers_ok;
            },
            .notify = [this](const Command& command) {
                sent.push_back(command);
                return notify_reply;
            },
            .show_window = [this](std::int64_t hwnd, bool show) { shown.emplace_back(hwnd, show); },
        };
    }
};

TEST(WindowVisibility, CoreFirstThenShowWindowHere) {
    // A negative handle is included to show that handles are passed through without any check.
    const std::vector<std::int64_t> hwnds = {-1, 65810, 42};
    {
        FakeCore core;
        core.answers_ok = true;
        EXPECT_EQ(show_windows(core.port(), hwnds), json::Value(nullptr));
        EXPECT_EQ(hide_windows(core.port(), hwnds), json::Value(nullptr));
        // Show becomes ReleaseWindows and hide becomes AdoptWindows, each carrying the whole list.
        EXPECT_EQ(core.sent, (std::vector<Command>{Command(Command::ReleaseWindows{hwnds}),
                                                   Command(Command::AdoptWindows{hwnds})}));
        EXPECT_TRUE(core.shown.empty()) << "core did the work";
    }
    {
        // No core, a failed pipe or any reply but ok: every handle, in order.
        FakeCore core;
        EXPECT_EQ(show_windows(core.port(), hwnds), json::Value(nullptr));
        EXPECT_EQ(hide_windows(core.port(), {7}), json::Value(nullptr));
        // Once core has declined, each handle is shown or hidden locally, in the given order, and
        // the result is still a success.
        EXPECT_EQ(core.shown, (std::vector<std::pair<std::int64_t, bool>>{{-1, true}, {65810, true}, {42, true},
                                                                          {7, false}}));
    }
    {
        // An empty list still asks core.
        FakeCore core;
        EXPECT_EQ(hide_windows(core.port(), {}), json::Value(nullptr));
        // Core is still asked even for an empty list, and AdoptWindows carries no handles.
        EXPECT_EQ(core.sent, (std::vector<Command>{Command(Command::AdoptWindows{})}));
    }
}

TEST(WindowVisibility, ShowAllFailsOnlyWhenCoreCannotBeReached) {
    FakeCore core;
    // Only a failure to reach core is reported as an error; neither a busy error nor ok triggers a
    // local fallback.
    EXPECT_EQ(show_all_windows(core.port()), std::unexpected(std::string("pipe gone")));
    core.notify_reply = Response(Response::Error{"busy"});
    EXPECT_EQ(show_all_windows(core.port()), json::Value(nullptr));
    core.notify_reply = Response(Response::Ok{});
    EXPECT_EQ(show_all_windows(core.port()), json::Value(nullptr));
    // All three calls send Show through notify, and show_window is never used.
    EXPECT_EQ(core.sent, (std::vector<Command>(3, Command(Command::Show{}))));
    EXPECT_TRUE(core.shown.empty());
}

TEST(WindowIcons, OneMemberPerPathThatHasAnIcon) {
    std::vector<std::string> asked;
    auto icon = [&](const std::string& path) -> std::optional<RgbaImage> {
        asked.push_back(path);
        // This path yields no icon, so it is asked about but gets no member in the result.
        if (path == "C:\\none.exe") return std::nullopt;
        return RgbaImage{1, 1, {1, 2, 3, 4}};
    };
    const json::Value icons =
        window_icons_value({"C:\\a.exe", "", "C:\\none.exe", "C:\\a.exe", "c:\\A.exe"}, icon);
    EXPECT_EQ(asked, (std::vector<std::string>{"C:\\a.exe", "C:\\none.exe", "c:\\A.exe"}));
    ASSERT_EQ(icons.as_object().size(), 2u);
    EXPECT_EQ(icons.as_object()[0].key, "C:\\a.exe");
    EXPECT_EQ(icons.as_object()[1].key, "c:\\A.exe");
    // Each member's value is a data URL holding PNG bytes built from the RGBA image.
    EXPECT_TRUE(icons.as_object()[0].value.as_string().starts_with("data:image/png;base64,iVBORw0KGgo"));
}

TEST(WindowIcons, NetworkAndDevicePathsNeverReachTheShell) {
    struct Case {
        std::string_view path;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"C:\\a.exe", true},
        {"d:/games/b.exe", true},
        {"\\\\server\\share\\a.exe", false},
        {"//server/share/a.exe", false},
        {"\\/server\\share\\a.exe", false},
        {"\\\\?\\UNC\\server\\share\\a.exe", false},
        {"\\\\?\\C:\\a.exe", false},
        {"\\\\.\\pipe\\x", false},
        {"C:a.exe", false},
        {"a.exe", false},
        {"1:\\a.exe", false},
        {"", false},
    };
    std::vector<std::string> asked;
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        EXPECT_EQ(icon_path_allowed(c.path), c.allowed) << c.path;
        paths.emplace_back(c.path);
    }
    // window_icons_value applies the same filter before calling the icon function, so only the two
    // allowed paths are ever asked about.
    window_icons_value(paths, [&](const std::string& path) -> std::optional<RgbaImage> {
        asked.push_back(path);
        return std::nullopt;
    });
    EXPECT_EQ(asked, (std::vector<std::string>{"C:\\a.exe", "d:/games/b.exe"}));
}

TEST(WindowCommands, DispatcherWiring) {
    FakeProcesses processes;
    FakeCore core;
    std::vector<std::string> icon_paths;
    WindowCommandsPort port;
    port.list_windows = [] {
        WindowInfo info{.title = "Doc", .hwnd = 9, .process = "editor.exe", .PID = 100, .path = "C:\\editor.exe",
                        .visible = false};
        return std::vector<WindowInfo>{info};
    };
    port.file_icon = [&](const std::string& path) {
        icon_paths.push_back(path);
        return std::optional<RgbaImage>{};
    };
    port.visibility = core.port();
    port.processes = processes.port();
    // Both executors run each job inline, so the reply has already arrived by the time invoke
    // returns and call can read it at once.
    Dispatcher dispatcher([](auto job) { job(); }, [](auto job) { job(); });
    install_window_commands(dispatcher, std::move(port));

    std::map<std::string, Answer> answers;
    auto call = [&](const char* name, const char* args) {
        auto parsed = json::parse(args);
        EXPECT_TRUE(parsed) << args;
        // Answers are keyed by command name and overwritten on each call, which is what lets
        // pssuspend_available be called twice below.
        EXPECT_TRUE(dispatcher.invoke(name, *parsed, Reply([&, name](Answer a) { answers.insert_or_assign(name, a); })));
        return answers.at(name);
    };
    // The window serialises with its fields in declaration order.
    EXPECT_EQ(json::write_compact(call("list_windows", "{}").value()),
              R"([{"title":"Doc","hwnd":9,"process":"editor.exe","PID":100,"path":"C:\\editor.exe","visible":false}])");
    // Both paths pass the filter and reach the icon function, but neither yields an icon, so the
    // result is an empty object.
    EXPECT_EQ(json::write_compact(call("window_icons", R"({"paths":["C:\\x","D:\\y"]})").value()), "{}");
    EXPECT_EQ(icon_paths, (std::vector<std::string>{"C:\\x", "D:\\y"}));
    // The fake core declines, so show and hide fall back to local show_window and still succeed.
    EXPECT_TRUE(call("show_windows", R"({"hwnds":[3,-4]})"));
    EXPECT_TRUE(call("hide_windows", R"({"hwnds":[5]})"));
    // notify_reply is still the default pipe failure, so show_all_windows fails.
    EXPECT_FALSE(call("show_all_windows", "{}"));
    EXPECT_EQ(core.sent, (std::vector<Command>{Command(Command::ReleaseWindows{{3, -4}}),
                                               Command(Command::AdoptWindows{{5}}), Command(Command::Show{})}));
    // With enhanced false and the self scope, each command makes exactly one native call.
    EXPECT_TRUE(call("freeze_pids", R"({"pids":[101],"enhanced":false,"scope":"self"})"));
    EXPECT_TRUE(call("resume_pids", R"({"pids":[101],"enhanced":false,"scope":"self"})"));
    EXPECT_EQ(processes.calls, (std::vector<std::string>{"suspend 101", "resume 101"}));
    EXPECT_EQ(call("pssuspend_available", "{}"), json::Value(false));
    // The presence check runs again on each call, so the answer follows the fake without the
    // commands being installed again.
    processes.tool_present = true;
    EXPECT_EQ(call("pssuspend_available", "{}"), json::Value(true));
}

}  // namespace
}  // namespace veilmark::config
