// start_core, restart_core, quit_core and core_status over a recording fake
// of the system.
#include <gtest/gtest.h>

#include "commands/core_control.hpp"

namespace veilmark::config {
namespace {

// A fake of the system whose every hook appends one line to log, so each test can compare the
// exact order of calls. The four fields steer the outcomes: whether the core is found, whether the
// elevation prompt is accepted, whether spawning fails and what the status query returns.
struct Recorder {
    std::vector<std::string> log;
    bool exe_present = true;
    bool elevation_accepted = true;
    std::optional<std::string> spawn_error;
    std::expected<Response, PipeClientError> status_reply = Response(Response::Ok{});

    // Each port captures this, so every port made by one Recorder writes to the same log, and the
    // Recorder must outlive the ports it hands out.
    CoreControlPort port() {
        CoreControlPort p;
        p.core_exe_path = [this]() -> std::expected<std::filesystem::path, std::string> {
            log.push_back("exe");
            // The missing-core text must name Veilmark.exe, which
            // MissingCoreFailsBeforeAnythingHappens checks.
            if (!exe_present) return std::unexpected(core_missing_text());
            return std::filesystem::path("C:/app/Veilmark.exe");
        };
        p.spawn_detached = [this](const std::filesystem::path& exe,
                                  std::optional<std::string> arg) -> std::expected<void, std::string> {
            // The argument is shown in brackets only when one is passed: a plain start logs "spawn
            // C:/app/Veilmark.exe", a restart logs "spawn C:/app/Veilmark.exe [elevated]".
            log.push_back("spawn " + exe.generic_string() + (arg ? " [" + *arg + "]" : ""));
            if (spawn_error) return std::unexpected(*spawn_error);
            return {};
        };
        // The parameters are always bracketed, even when empty, so an elevated start without
        // arguments logs "runas C:/app/Veilmark.exe []". The returned flag models a prompt the
        // user accepts or declines.
        p.relaunch_elevated = [this](const std::filesystem::path& exe, std::string_view params) {
            log.push_back("runas " + exe.generic_string() + " [" + std::string(params) + "]");
            return elevation_accepted;
        };
        // Notify always fails here, so the tests show that quitting and restarting carry on
        // whatever the quit request returns.
        p.notify = [this](const Command& command) -> std::expected<Response, std::string> {
            log.push_back("notify " + command.serialize());
            return std::unexpected(std::string("命名管道不可用"));
        };
        p.send_once = [this](const Command& command) {
            log.push_back("once " + command.serialize());
            return status_reply;
        };
        // Only the pause is recorded, so the restart's wait costs no time in the test.
        p.sleep = [this](std::chrono::milliseconds pause) { log.push_back("sleep " + std::to_string(pause.count())); };
        return p;
    }
};

// The three starts share one log. Each start looks up the executable first; the elevated ones go
// through runas with empty parameters.
TEST(CoreControl, StartPassesNoArgumentElevatedOrNot) {
    Recorder r;
    EXPECT_EQ(start_core(r.port(), false), json::Value(true));
    EXPECT_EQ(start_core(r.port(), true), json::Value(true));
    r.elevation_accepted = false;
    EXPECT_EQ(start_core(r.port(), true), json::Value(false)) << "a declined prompt is false, not an error";
    EXPECT_EQ(r.log, (std::vector<std::string>{"exe", "spawn C:/app/Veilmark.exe", "exe",
                                               "runas C:/app/Veilmark.exe []", "exe", "runas C:/app/Veilmark.exe []"}));
}

// A restart looks up the executable, asks the running core to quit, pauses 400 ms, then starts it
// with the "elevated" argument, by spawn or by runas depending on the flag.
TEST(CoreControl, RestartQuitsPausesAndPassesElevated) {
    for (bool elevated : {false, true}) {
        Recorder r;
        EXPECT_EQ(restart_core(r.port(), elevated), json::Value(true));
        std::string start = elevated ? "runas C:/app/Veilmark.exe [elevated]" : "spawn C:/app/Veilmark.exe [elevated]";
        EXPECT_EQ(r.log, (std::vector<std::string>{"exe", "notify {\"cmd\":\"quit\"}", "sleep 400", start}));
    }
}

TEST(CoreControl, MissingCoreFailsBeforeAnythingHappens) {
    Recorder r;
    r.exe_present = false;
    // The unary plus turns the captureless lambdas into function pointers, so both fit one
    // initializer list.
    for (auto run : {+[](const CoreControlPort& p) { return start_core(p, false); },
                     +[](const CoreControlPort& p) { return restart_core(p, true); }}) {
        // The log is cleared on each pass, so the check sees only this run's calls.
        r.log.clear();
        Answer answer = run(r.port());
        ASSERT_FALSE(answer.has_value());
        EXPECT_NE(answer.error().find("Veilmark.exe"), std::string::npos) << answer.error();
        EXPECT_EQ(r.log, std::vector<std::string>{"exe"}) << "no quit and no start";
    }
}

TEST(CoreControl, SpawnFailureIsTheCommandsError) {
    Recorder r;
    // The spawn error text reaches the caller unchanged as the command's error.
    r.spawn_error = "拒绝访问。 (os error 5)";
    Answer answer = start_core(r.port(), false);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "拒绝访问。 (os error 5)");
}

TEST(CoreControl, QuitIgnoresTheOutcome) {
    Recorder r;
    // Notify fails in this fake, yet quit_core still answers null.
    EXPECT_EQ(quit_core(r.port()), json::Value(nullptr));
    EXPECT_EQ(r.log, std::vector<std::string>{"notify {\"cmd\":\"quit\"}"});
}

// Only a Status response counts as running. Its four flags, in order, become hidden, elevated,
// monitoring and auto_hide_enabled. An error response, an Ok response or a pipe failure all give a
// successful answer with every field false.
TEST(CoreControl, StatusIsRunningOnlyForAStatusReply) {
    struct Case {
        std::expected<Response, PipeClientError> reply;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {Response(Response::Status{true, false, true, false}),
         R"({"running":true,"hidden":true,"elevated":false,"monitoring":true,"auto_hide_enabled":false})"},
        {Response::error("busy"),
         R"({"running":false,"hidden":false,"elevated":false,"monitoring":false,"auto_hide_enabled":false})"},
        {Response(Response::Ok{}),
         R"({"running":false,"hidden":false,"elevated":false,"monitoring":false,"auto_hide_enabled":false})"},
        {std::unexpected(PipeClientError{"not found", 2}),
         R"({"running":false,"hidden":false,"elevated":false,"monitoring":false,"auto_hide_enabled":false})"},
    };
    for (const Case& c : cases) {
        Recorder r;
        r.status_reply = c.reply;
        Answer answer = core_status(r.port());
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(json::write_compact(*answer), c.expected);
        // Exactly one send_once and no sleep: the status query never retries.
        EXPECT_EQ(r.log, std::vector<std::string>{"once {\"cmd\":\"get_status\"}"}) << "one attempt only";
    }
}

}  // namespace
}  // namespace veilmark::config
