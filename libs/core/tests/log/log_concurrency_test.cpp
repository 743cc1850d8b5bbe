// Two processes with several threads each append to the same daily file at
// the same time: no line is lost and none is torn or interleaved.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.hpp"
#include "veilmark/testing/support.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;

constexpr int kThreads = 3;
constexpr int kLines = 400;

#ifdef _WIN32
class Child {
public:
    explicit Child(const std::vector<std::string>& args) {
        std::wstring command;
        for (const auto& arg : args) {
            if (!command.empty()) command += L' ';
            command += L'"' + fs::path(arg).wstring() + L'"';
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        ok_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                             &startup, &info_) != FALSE;
    }
    ~Child() {
        if (!ok_) return;
        // A child still running when the test ends is not left behind.
        if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info_.hProcess, 1);
        CloseHandle(info_.hThread);
        CloseHandle(info_.hProcess);
    }
    bool started() const { return ok_; }
    void resume() { ResumeThread(info_.hThread); }
    int wait() {
        if (WaitForSingleObject(info_.hProcess, 60000) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(info_.hProcess, &code);
        return static_cast<int>(code);
    }

private:
    PROCESS_INFORMATION info_{};
    bool ok_ = false;
};
#else
class Child {
public:
    explicit Child(std::vector<std::string> args) : args_(std::move(args)) {}
    bool started() const { return true; }
    void resume() {
        std::vector<char*> argv;
        for (auto& arg : args_) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }
    int wait() {
        if (pid_ <= 0) return -1;
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_ || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }

private:
    std::vector<std::string> args_;
    pid_t pid_ = -1;
};
#endif

TEST(LogConcurrency, TwoProcessesWritingAtOnceKeepEveryLineWhole) {
    veilmark::testing::TempDir dir;
    const fs::path folder = dir.path() / "logs";
    const std::string helper = veilmark::testing::program_path("log_writer_helper").string();
    const auto args = [&](const char* tag) {
        return std::vector<std::string>{helper, folder.string(), tag, std::to_string(kThreads), std::to_string(kLines)};
    };
    Child first(args("A"));
    Child second(args("B"));
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(second.started());
    first.resume();
    second.resume();
    ASSERT_EQ(first.wait(), 0);
    ASSERT_EQ(second.wait(), 0);

    // Around midnight the lines may spread over two files.
    const std::string all = veilmark::testing::log_text(folder);

    const std::string tail = " " + std::string(700, 'x');
    std::set<std::string> seen;
    std::istringstream lines(all);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // "2026-03-07 09:05:01 [INFO] A 0 17 xxx...x"
        ASSERT_GE(line.size(), 27u) << "line " << count;
        ASSERT_EQ(line.substr(19, 8), " [INFO] ") << "line " << count;
        const std::string text = line.substr(27);
        ASSERT_TRUE(text.ends_with(tail)) << "torn line " << count << ": " << text.substr(0, 60);
        const std::string key = text.substr(0, text.size() - tail.size());
        ASSERT_EQ(key.find('x'), std::string::npos) << "interleaved line " << count;
        EXPECT_TRUE(seen.insert(key).second) << "line written twice: " << key;
    }
    EXPECT_EQ(count, 2 * kThreads * kLines);
    for (const char* tag : {"A", "B"}) {
        for (int t = 0; t < kThreads; ++t) {
            for (int i = 0; i < kLines; ++i) {
                const std::string key = std::string(tag) + " " + std::to_string(t) + " " + std::to_string(i);
                EXPECT_TRUE(seen.count(key)) << "missing " << key;
            }
        }
    }
    EXPECT_TRUE(all.ends_with("\n"));
}

// Threads that a stop gave up waiting for may log while the process ends:
// the log's state outlives the program's static objects.
TEST(LogConcurrency, ALineLoggedDuringTheExitIsWrittenLikeAnyOther) {
    veilmark::testing::TempDir dir;
    const fs::path folder = dir.path() / "logs";
    // Longer than a short string's inline room, so that its text lives apart.
    const std::string profile = "C:\\Users\\Somebody With A Rather Long Name";
    Child child({veilmark::testing::program_path("log_writer_helper").string(), "at-exit", folder.string(), profile,
                 "at exit: " + profile + "\\notes.txt"});
    ASSERT_TRUE(child.started());
    child.resume();
    ASSERT_EQ(child.wait(), 0);
    const std::string all = veilmark::testing::log_text(folder);
    EXPECT_NE(all.find(" [INFO] started in %USERPROFILE%\n"), std::string::npos) << all;
    EXPECT_NE(all.find(" [WARN] at exit: %USERPROFILE%\\notes.txt\n"), std::string::npos) << all;
}

#ifdef _WIN32
// A writer that stops while it holds the line lock (a frozen program) must
// not hold up the other program's logging: the line waits a moment for the
// lock and is then written without it.
TEST(LogConcurrency, AHeldLineLockDelaysALineOnlyBriefly) {
    using namespace std::chrono;
    veilmark::testing::TempDir dir;
    const fs::path folder = dir.path() / "logs";
    const fs::path ready = dir.path() / "lock-held";
    veilmark::init_log_dir(folder, 7);
    veilmark::set_log_level(veilmark::LogLevel::Warn);

    const fs::path file = folder / veilmark::log_detail::log_file_name(veilmark::log_detail::local_now());
    Child holder({veilmark::testing::program_path("log_writer_helper").string(), "hold", file.string(),
                  ready.string(), "30"});
    ASSERT_TRUE(holder.started());
    holder.resume();
    const auto ready_deadline = steady_clock::now() + 30s;
    while (!fs::exists(ready) && steady_clock::now() < ready_deadline) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(ready)) << "the helper did not take the lock";

    const auto start = steady_clock::now();
    veilmark::log_warn("锁被占用时仍写入");
    const auto took = duration_cast<milliseconds>(steady_clock::now() - start);

    // The writer did wait for the lock, but only about kLineLockWait; the
    // upper bound leaves room for a loaded machine.
    EXPECT_GE(took, veilmark::log_detail::kLineLockWait);
    EXPECT_LT(took, 5s) << "log_warn waited " << took.count() << " ms for the held lock";
    EXPECT_NE(veilmark::testing::log_text(folder).find(" [WARN] 锁被占用时仍写入\n"), std::string::npos);
}
#endif

}  // namespace
