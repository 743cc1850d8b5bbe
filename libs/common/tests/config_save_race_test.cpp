// Two processes save different documents to one config.json while this
// test loads it: every load must see one whole document, never a torn file
// that the loader would set aside as ".bad".
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

#include "config_save_race_config.hpp"
#include "config_test_files.hpp"
#include "veilmark/common/config_load.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark {
namespace {

namespace fs = std::filesystem;

// A started helper; `wait` gives its exit code.
class Helper {
public:
    Helper(const fs::path& program, const std::vector<std::string>& args) {
#ifdef _WIN32
        std::wstring line = L"\"" + program.wstring() + L"\"";
        for (const std::string& arg : args) line += L" \"" + path_from_utf8(arg).wstring() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        started_ = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                  &startup, &info) != FALSE;
        if (started_) {
            CloseHandle(info.hThread);
            process_ = info.hProcess;
        }
#else
        std::vector<std::string> all{program.string()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        started_ = posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
#endif
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    ~Helper() { (void)wait(); }

    [[nodiscard]] bool started() const { return started_; }

    // True while the helper has not ended; does not wait.
    bool running() { return started_ && !reap(false); }

    int wait() {
        if (!started_) return -1;
        return *reap(true);
    }

private:
    // The exit code once the helper has ended; waits for that when `block`.
    std::optional<int> reap(bool block) {
        if (exit_code_) return exit_code_;
#ifdef _WIN32
        if (WaitForSingleObject(process_, block ? INFINITE : 0) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        CloseHandle(process_);
        exit_code_ = static_cast<int>(code);
#else
        int status = 0;
        if (waitpid(pid_, &status, block ? 0 : WNOHANG) != pid_) return std::nullopt;
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
#endif
        return exit_code_;
    }

    bool started_ = false;
    std::optional<int> exit_code_;
#ifdef _WIN32
    HANDLE process_ = nullptr;
#else
    pid_t pid_ = 0;
#endif
};

// Creates the stop file when it goes out of scope, so that the helpers end
// also when an assertion leaves the test early.
class StopFileAtExit {
public:
    explicit StopFileAtExit(fs::path stop) : stop_(std::move(stop)) {}
    StopFileAtExit(const StopFileAtExit&) = delete;
    StopFileAtExit& operator=(const StopFileAtExit&) = delete;
    ~StopFileAtExit() { test_files::write_bytes(stop_, ""); }

private:
    fs::path stop_;
};

TEST(ConfigSaveRace, TwoProcessesSavingNeverTearTheFile) {
    testing::TempDir dir;
    const fs::path file = dir.path() / "config.json";
    const fs::path stop = dir.path() / "stop";
    const Config first = race::document("first");
    const Config second = race::document("second");
    const fs::path helper = testing::program_path("config_save_race_helper");
    ASSERT_TRUE(fs::exists(helper)) << helper;

    Helper a(helper, {path_text(file), "first", path_text(stop)});
    Helper b(helper, {path_text(file), "second", path_text(stop)});
    StopFileAtExit stop_helpers(stop);  // before a and b wait for their ends
    ASSERT_TRUE(a.started());
    ASSERT_TRUE(b.started());

    // A fixed number of loads, each after a save that landed, and at least
    // kSightings of each document: proof that the loads overlapped both
    // helpers' saves. The helpers start and save
    // as fast as the machine lets them, so this waits for the sightings as
    // long as both helpers still run, within a generous bound.
    constexpr int kLoads = 100;
    constexpr int kSightings = 5;
    int seen_first = 0, seen_second = 0, loads = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    std::error_code no_time;
    std::optional<fs::file_time_type> loaded_version;
    while ((loads < kLoads || seen_first < kSightings || seen_second < kSightings) && a.running() &&
           b.running() && std::chrono::steady_clock::now() < deadline) {
        // One load for each save that landed: loading over and over would
        // take the file's lock from the helpers (the lock is not fair).
        const auto version = fs::last_write_time(file, no_time);
        if (loaded_version && version == *loaded_version) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        loaded_version = version;
        auto report = load_config_file(file);
        ASSERT_TRUE(report.has_value()) << format_config_error(report.error());
        ASSERT_NE(report->outcome, LoadOutcome::Fallback) << report->note;
        ++loads;
        if (report->config == first) ++seen_first;
        else if (report->config == second) ++seen_second;
        else if (report->config != Config::section_default())  // before the first save lands
            ADD_FAILURE() << "load " << loads << " gave a document that neither helper saved";
    }
    test_files::write_bytes(stop, "");
    EXPECT_EQ(a.wait(), 0);
    EXPECT_EQ(b.wait(), 0);
    EXPECT_GE(seen_first, kSightings) << loads << " loads";
    EXPECT_GE(seen_second, kSightings) << loads << " loads";
    EXPECT_FALSE(fs::exists(dir.path() / "config.json.bad"));
    EXPECT_FALSE(fs::exists(dir.path() / "config.json.tmp"));
}

}  // namespace
}  // namespace veilmark
