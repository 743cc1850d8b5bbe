// The settings commands through the real bridge of veilmark-config.exe, with
// and without the real Veilmark.exe: a saved setting reaches core, hotkey
// monitoring pauses and resumes, the power statistics are read and reset,
// autostart is asked of core, and many saves and reads at once keep the data
// folder and the file whole. Both programs use the build's bin/ folder as
// their data folder; its files are put back as they were.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/config_session.hpp"
#include "veilmark/common/config_load.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/core/ipc/pipe_client.hpp"
#include "veilmark/testing/poll.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark::config {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ConfigSession;

// The data files of bin/ as the test found them, put back at its end.
class KeptDataFiles {
public:
    KeptDataFiles() {
        for (std::string_view name : kNames) {
            const fs::path file = folder() / name;
            auto text = read_file_bytes(file);
            kept_.emplace_back(file, text ? std::optional(std::move(*text)) : std::nullopt);
            std::error_code ignored;
            fs::remove(file, ignored);
        }
    }
    ~KeptDataFiles() {
        // Whatever happened, no core is left behind.
        (void)ipc_notify(Command(Command::Quit{}));
        for (const auto& [file, text] : kept_) {
            std::error_code ignored;
            if (text) (void)write_file_flushed(file, *text);
            else fs::remove(file, ignored);
        }
    }
    static fs::path folder() { return veilmark::testing::executable_dir(); }

private:
    static constexpr std::string_view kNames[] = {"config.json", "stats.json", "config.json.tmp", "stats.json.corrupt"};
    std::vector<std::pair<fs::path, std::optional<std::string>>> kept_;
};

bool core_running(ConfigSession& session, bool wanted) {
    return veilmark::testing::poll_until(
        [&] {
            const std::string status = session.call("core_status");
            return status.find(wanted ? "\"running\":true" : "\"running\":false") != std::string::npos;
        },
        30s, 200ms);
}

bool core_status_has(ConfigSession& session, const std::string& fragment) {
    return veilmark::testing::poll_until(
        [&] { return session.call("core_status").find(fragment) != std::string::npos; }, 20s, 100ms);
}

// The "config" member of a load_config answer, as compact JSON.
std::string config_of(const std::string& loaded) {
    const std::size_t start = loaded.find("{\"config\":");
    const std::size_t end = loaded.rfind(",\"fallback\":");
    if (start == std::string::npos || end == std::string::npos) return {};
    return loaded.substr(start + 10, end - start - 10);
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(SettingsCommandsEndToEnd, SettingsReachCoreAndTheFilesFollowItsPresence) {
    KeptDataFiles kept;
    const fs::path bin = KeptDataFiles::folder();
    ASSERT_TRUE(write_file_flushed(bin / "stats.json", R"({"schema":1,"since":10,"updated_at":20,"freeze_count":5})"));

    ConfigSession session;
    ASSERT_TRUE(session.ready()) << session.failure();
    ASSERT_TRUE(core_running(session, false)) << "a core was left running";

    // No configuration file yet: the defaults.
    const std::optional<std::string> loaded = session.ok("load_config");
    ASSERT_TRUE(loaded);
    EXPECT_NE(loaded->find(",\"fallback\":null,\"schema_note\":null}"), std::string::npos) << *loaded;
    const std::string defaults = config_of(*loaded);
    ASSERT_NE(defaults.find("\"auto_hide_enabled\":false"), std::string::npos) << defaults;
    EXPECT_EQ(session.ok("whitelist_builtins"), R"([{"key":"core","names":["Veilmark.exe","core.exe"]}])");
    EXPECT_EQ(session.ok("backdrop_kind"), "\"solid\"");

    ASSERT_EQ(session.ok("start_core", R"({"elevated":false})"), "true");
    ASSERT_TRUE(core_running(session, true));
    ASSERT_TRUE(core_status_has(session, "\"monitoring\":true"));

    // Hotkey monitoring pauses and resumes in core.
    EXPECT_EQ(session.ok("set_hotkeys_enabled", R"({"enabled":false})"), "true");
    EXPECT_TRUE(core_status_has(session, "\"monitoring\":false"));
    EXPECT_EQ(session.ok("set_hotkeys_enabled", R"({"enabled":true})"), "true");
    EXPECT_TRUE(core_status_has(session, "\"monitoring\":true"));

    // A saved setting reaches core, which reloads the file.
    const std::string edited = replaced(replaced(defaults, "\"auto_hide_enabled\":false", "\"auto_hide_enabled\":true"),
                                        "\"auto_hide_time\":5", "\"auto_hide_time\":17");
    EXPECT_EQ(session.ok("save_config", "{\"config\":" + edited + "}"), "null");
    EXPECT_TRUE(core_status_has(session, "\"auto_hide_enabled\":true"));
    const auto file = read_file_bytes(bin / "config.json");
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->starts_with("{\n  \"version\": \"v3.0.0.0\",\n")) << file->substr(0, 60);
    EXPECT_NE(file->find("\n    \"auto_hide_time\": 17,\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(bin / "config.json.tmp"));
    // What was saved is what loads.
    const std::optional<std::string> reloaded = session.ok("load_config");
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(config_of(*reloaded), edited);

    // The totals core read at its start, then reset by core.
    const std::optional<std::string> before = session.ok("power_stats");
    ASSERT_TRUE(before);
    EXPECT_TRUE(before->starts_with(R"({"schema":1,"since":10,"updated_at":20,"freeze_count":5,)")) << *before;
    EXPECT_EQ(session.ok("reset_power_stats"), "null");
    const std::optional<std::string> after = session.ok("power_stats");
    ASSERT_TRUE(after);
    EXPECT_NE(after->find(R"("schema":1,)"), std::string::npos) << *after;
    EXPECT_NE(after->find(R"("freeze_count":0,)"), std::string::npos) << *after;
    EXPECT_TRUE(fs::exists(bin / "stats.json")) << "core saved its zeroed totals";

    // Autostart is asked of core, which registers and removes it.
    EXPECT_EQ(session.ok("set_autostart", R"({"enabled":true,"admin":false})"), "null");
    const std::optional<std::string> status = session.ok("autostart_status");
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->starts_with("{\"enabled\":true,\"method\":")) << *status;
    EXPECT_EQ(session.ok("set_autostart", R"({"enabled":false,"admin":false})"), "null");

    EXPECT_EQ(session.ok("quit_core"), "null");
    ASSERT_TRUE(core_running(session, false));
    // Core says it has ended as soon as its stop begins, and its pipe goes
    // with its process at the end of the stop.
    ASSERT_TRUE(veilmark::testing::poll_until(
        [] {
            PipeClient probe = pipe_client_default();
            probe.attempts = 1;
            auto reply = send_command(probe, Command(Command::GetStatus{}));
            constexpr std::uint32_t kFileNotFound = 2;
            return !reply && reply.error().os_code == kFileNotFound;
        },
        30s, 100ms))
        << "core's pipe stayed after its stop";

    // Without core: monitoring answers false at once, autostart fails with
    // the pipe's text, the totals are reset by deleting the file, a save
    // still succeeds.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(session.ok("set_hotkeys_enabled", R"({"enabled":false})"), "false");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "one attempt only";
    const std::optional<std::string> refused = session.err("set_autostart", R"({"enabled":true,"admin":false})");
    ASSERT_TRUE(refused);
    EXPECT_GT(refused->size(), 2u);
    EXPECT_EQ(session.ok("reset_power_stats"), "null");
    EXPECT_FALSE(fs::exists(bin / "stats.json"));
    EXPECT_EQ(session.ok("power_stats"),
              R"({"schema":0,"since":0,"updated_at":0,"freeze_count":0,"efficiency_count":0,"freeze_seconds":0.0,)"
              R"("efficiency_seconds":0.0,"memory_freed_bytes":0})");
    EXPECT_EQ(session.ok("save_config", "{\"config\":" + defaults + "}"), "null");
    const std::optional<std::string> restored = session.ok("load_config");
    ASSERT_TRUE(restored);
    EXPECT_EQ(config_of(*restored), defaults);
}

// Many saves and reads at once, each resolving the data folder anew on its
// own blocking thread: nothing lands outside the portable folder and the
// file is always one whole save.
TEST(SettingsCommandsEndToEnd, ManySavesAndReadsAtOnceKeepTheDataFolderWhole) {
    KeptDataFiles kept;
    const fs::path bin = KeptDataFiles::folder();
    ASSERT_TRUE(write_file_flushed(bin / "stats.json", R"({"schema":1,"freeze_count":7})"));
    const fs::path appdata_config = environment_path("APPDATA").value_or(fs::path()) / "Veilmark" / "config.json";
    const bool appdata_config_before = fs::exists(appdata_config);

    ConfigSession session;
    ASSERT_TRUE(session.ready()) << session.failure();
    const std::optional<std::string> loaded = session.ok("load_config");
    ASSERT_TRUE(loaded);
    const std::string defaults = config_of(*loaded);

    constexpr int kSaves = 12;
    constexpr int kReads = 12;
    std::vector<std::string> replies(kSaves + kReads);
    std::vector<std::thread> callers;
    for (int i = 0; i < kSaves + kReads; ++i) {
        callers.emplace_back([&, i] {
            if (i % 2 == 0) {
                const std::string page =
                    replaced(defaults, "\"auto_hide_time\":5", "\"auto_hide_time\":" + std::to_string(100 + i));
                replies[i] = session.call("save_config", "{\"config\":" + page + "}", 90s);
            } else {
                replies[i] = session.call("power_stats", "", 90s);
            }
        });
    }
    for (std::thread& caller : callers) caller.join();

    for (int i = 0; i < kSaves + kReads; ++i) {
        if (i % 2 == 0) EXPECT_NE(replies[i].find(",\"ok\":null}"), std::string::npos) << replies[i];
        else EXPECT_NE(replies[i].find("\"freeze_count\":7,"), std::string::npos) << replies[i];
    }
    EXPECT_EQ(fs::exists(appdata_config), appdata_config_before) << "a save landed in application data";
    for (const auto& entry : fs::directory_iterator(bin)) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.starts_with(".Veilmark-write-probe-")) << name;
        EXPECT_NE(name, "config.json.tmp");
    }
    const auto file = read_file_bytes(bin / "config.json");
    ASSERT_TRUE(file);
    auto saved = parse_config_value(*file);
    ASSERT_TRUE(saved) << *file;
    EXPECT_GE(saved->setting.auto_hide_time, 100u);
    EXPECT_LT(saved->setting.auto_hide_time, 100u + kSaves + kReads);
}

// The page's last save on leaving arrives after its window is gone: the
// program still runs it in the seconds it keeps serving, and waits for it
// before it ends. A second start in those seconds is not lost either: it
// finds no instance to hand over to, waits for this one to end and runs as
// the first (on the kept port).
TEST(SettingsCommandsEndToEnd, ASaveAfterCloseLandsAndASecondStartThenRuns) {
    KeptDataFiles kept;
    const fs::path bin = KeptDataFiles::folder();
    ConfigSession session;
    ASSERT_TRUE(session.ready()) << session.failure();
    const std::optional<std::string> loaded = session.ok("load_config");
    ASSERT_TRUE(loaded);
    const std::string edited = replaced(config_of(*loaded), "\"auto_hide_time\":5", "\"auto_hide_time\":29");

    EXPECT_NE(session.window("close").find("\"ok\":null"), std::string::npos);
    const auto closed = std::chrono::steady_clock::now();
    std::filesystem::remove(session.url_file());
    testing::Child second = testing::start_config(L"");
    // The save on leaving, on the same stream, well within the 3 s.
    const std::string saved = session.call("save_config", "{\"config\":" + edited + "}", 20s);
    EXPECT_LT(std::chrono::steady_clock::now() - closed, 3s) << "the save came too late to prove anything";
    EXPECT_NE(saved.find("\"ok\":null"), std::string::npos) << saved;
    EXPECT_EQ(session.child().wait_exit(30s), 0u);
    const auto file = read_file_bytes(bin / "config.json");
    ASSERT_TRUE(file) << "the save after close never ran";
    EXPECT_NE(file->find("\n    \"auto_hide_time\": 29,\n"), std::string::npos) << *file;

    // The second start runs as the first instance on the same port.
    const std::string url = testing::read_url_file(session.url_file(), 60s);
    EXPECT_TRUE(url.starts_with("http://127.0.0.1:" + std::to_string(session.port()) + "/?t=")) << url;
    EXPECT_EQ(second.wait_exit(0ms), 0xFFFFFFFFu) << "it runs on";
}

}  // namespace
}  // namespace veilmark::config
