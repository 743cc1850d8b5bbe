// The liveness check over the real system: a hidden window owned by a second
// process, and that process's identity, before and after it ends.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "veilmark/core/recovery/recovery_liveness.hpp"
#include "veilmark/core/recovery/recovery_writer.hpp"
#include "veilmark/core/platform/text_compare.hpp"
#include "veilmark/core/platform/win32.hpp"
#include "veilmark/core/targets/window_enumeration.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark {
namespace {

using namespace std::chrono_literals;

std::int64_t unix_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// hidden_window_helper running with one hidden window.
class HelperProcess {
public:
    HelperProcess() {
        const std::wstring quit_name = testing::unique_wname(L"veilmark-liveness-quit");
        title_ = testing::unique_wname(L"veilmark-liveness-window");
        quit_ = CreateEventW(nullptr, TRUE, FALSE, quit_name.c_str());
        std::wstring command = L"\"" + testing::program_path("hidden_window_helper").wstring() + L"\" \"" + title_ +
                               L"\" " + quit_name;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
            return;
        }
        CloseHandle(info.hThread);
        process_ = info.hProcess;
        pid_ = info.dwProcessId;
        for (int i = 0; i < 500 && !window_; ++i) {
            window_ = FindWindowW(L"VeilmarkHiddenWindowHelper", title_.c_str());
            if (!window_) std::this_thread::sleep_for(20ms);
        }
    }
    ~HelperProcess() {
        stop();
        if (process_) CloseHandle(process_);
        if (quit_) CloseHandle(quit_);
    }
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // Ends the helper and waits until it has exited.
    void stop() {
        if (!process_) return;
        SetEvent(quit_);
        if (WaitForSingleObject(process_, 10000) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
        WaitForSingleObject(process_, 5000);
    }

    std::uint32_t pid() const { return pid_; }
    std::int64_t window() const { return window_handle_value(window_); }
    bool ready() const { return process_ != nullptr && window_ != nullptr; }
    std::string title() const { return wide_to_string(title_); }

private:
    std::wstring title_;
    HANDLE quit_ = nullptr;
    HANDLE process_ = nullptr;
    std::uint32_t pid_ = 0;
    HWND window_ = nullptr;
};

TEST(RecoveryLivenessOnWindows, ARealHiddenWindowAndItsProcessCheckOutUntilTheyAreGone) {
    const std::int64_t started = unix_now_ms();
    HelperProcess helper;
    ASSERT_TRUE(helper.ready());
    const RecoveryProbes probes = system_recovery_probes();

    // The probes read the real window and process.
    EXPECT_TRUE(probes.window_exists(helper.window()));
    EXPECT_EQ(probes.window_process_id(helper.window()), helper.pid());
    EXPECT_FALSE(probes.window_visible(helper.window()));
    EXPECT_TRUE(equals_ignore_ascii_case(probes.process_name(helper.pid()), "hidden_window_helper.exe"))
        << probes.process_name(helper.pid());
    const std::int64_t created = probes.process_created_at(helper.pid());
    EXPECT_GE(created, started - 2000);
    EXPECT_LE(created, unix_now_ms() + 2000);

    // A file whose boot time no longer matches, written while the window
    // was hidden and the process frozen.
    const std::int64_t now_boot = current_boot_time_ms();
    Snapshot file;
    file.schema = 1;
    file.boot_time_ms = now_boot - 3'600'000;
    file.hidden = {Target{helper.window(), helper.pid(), "", "Hidden_Window_Helper.exe", "t", RestoreMode::Normal}};
    const std::int64_t written = unix_now_ms();
    EXPECT_EQ(probes.window_title(helper.window()), helper.title());
    file.hidden[0].title = helper.title();
    EXPECT_TRUE(recovery_still_live(file, probes, written));
    EXPECT_TRUE(should_adopt_recovery(file, now_boot, probes, written));
    // The same window read as a stranger: another title, or a file older
    // than its process.
    Snapshot renamed = file;
    renamed.hidden[0].title = "t";
    EXPECT_FALSE(should_adopt_recovery(renamed, now_boot, probes, written));
    EXPECT_FALSE(should_adopt_recovery(file, now_boot, probes, started - 60'000));

    Snapshot wrong_owner = file;
    wrong_owner.hidden[0].pid = GetCurrentProcessId();
    EXPECT_FALSE(should_adopt_recovery(wrong_owner, now_boot, probes, written));

    Snapshot frozen_only = file;
    frozen_only.hidden.clear();
    frozen_only.frozen = {ProcRecord{helper.pid(), created}};
    EXPECT_TRUE(should_adopt_recovery(frozen_only, now_boot, probes, written));
    frozen_only.frozen[0].created_at = created + 1;
    EXPECT_FALSE(should_adopt_recovery(frozen_only, now_boot, probes, written));

    // Once the process has ended nothing of it checks out any more.
    const std::int64_t window = helper.window();
    const std::uint32_t pid = helper.pid();
    helper.stop();
    EXPECT_FALSE(probes.window_exists(window));
    EXPECT_EQ(probes.process_created_at(pid), 0);
    frozen_only.frozen[0].created_at = created;
    EXPECT_FALSE(recovery_still_live(file, probes, written));
    EXPECT_FALSE(recovery_still_live(frozen_only, probes, written));
    EXPECT_FALSE(should_adopt_recovery(file, now_boot, probes, written));
    // At this boot the file is still adopted (its records are checked then).
    file.boot_time_ms = now_boot;
    EXPECT_TRUE(should_adopt_recovery(file, now_boot, probes, written));
}

}  // namespace
}  // namespace veilmark
