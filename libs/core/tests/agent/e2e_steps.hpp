// What the end-to-end tests of Veilmark.exe share beyond starting it: the
// usual set-up of core beside a helper's windows, messages to its agent
// window, a process held suspended, and the common steps of a hide, a
// freeze and a release.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core_process.hpp"

namespace veilmark::testing {

using namespace std::chrono_literals;

inline std::string handle_list(HWND window) {
    return std::to_string(static_cast<long long>(reinterpret_cast<std::intptr_t>(window)));
}

// Hides over the pipe and waits until the helper's windows are gone and its
// heartbeat has stopped.
inline void hide_and_wait_frozen(const BusyWindows& busy) {
    EXPECT_EQ(reply(R"({"cmd":"hide"})"), R"({"type":"ok"})");
    EXPECT_TRUE(wait_until([&] { return busy.none_visible(); }));
    EXPECT_TRUE(wait_until([&] { return !busy.beating(300ms); }, 10s)) << "the helper was not frozen";
}

// What most tests begin with: a program folder with the test configuration,
// the helper's windows titled "VeilmarkE2E", and core started from the folder
// (once the windows are up), answering its pipe, with its agent window.
// Taken apart with `auto& [folder, busy, core, agent] = run;`, and ended in
// reverse order.
struct CoreBesideWindows {
    CoreBesideWindows(bool freeze, int windows) : busy(L"VeilmarkE2E", windows) {
        write_file_text(folder.file("config.json"), test_config(freeze));
        if (!busy.ready()) return;
        core = start_core_and_wait(folder);
        if (core.running()) agent = find_agent_window();
    }
    bool ready() const { return busy.ready() && core.running() && agent != nullptr; }

    CoreFolder folder;
    BusyWindows busy;
    ChildProcess core;
    HWND agent = nullptr;
};

inline bool send_to_agent(HWND agent, UINT message, WPARAM wparam, LPARAM lparam, DWORD_PTR& answer) {
    return SendMessageTimeoutW(agent, message, wparam, lparam, SMTO_NORMAL, 30000, &answer) != 0;
}

// The hotkey action "hide only", as if its hotkey had been pressed.
inline constexpr WPARAM kHideOnlyHotkey = 3;

// Keeps a process suspended (as a freeze does) until it goes out of scope.
class Suspended {
public:
    explicit Suspended(DWORD pid) : process_(OpenProcess(PROCESS_SUSPEND_RESUME, FALSE, pid)) {
        if (process_ && call("NtSuspendProcess")) suspended_ = true;
    }
    ~Suspended() {
        if (suspended_) call("NtResumeProcess");
        if (process_) CloseHandle(process_);
    }
    Suspended(const Suspended&) = delete;
    Suspended& operator=(const Suspended&) = delete;
    bool held() const { return suspended_; }

private:
    bool call(const char* name) const {
        using Call = LONG(NTAPI*)(HANDLE);
        auto entry = reinterpret_cast<Call>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
        return entry && entry(process_) >= 0;
    }
    HANDLE process_ = nullptr;
    bool suspended_ = false;
};

// A configuration that freezes with `scope` the windows of a copy of the
// helper with a name of its own (so that the "image" scope takes no copy of
// it that another test runs meanwhile); returns the copy's path.
inline std::filesystem::path freeze_a_helper_copy_with_scope(const CoreFolder& folder, const std::string& scope) {
    const std::string image = "scope-" + scope + "-" + std::to_string(GetCurrentProcessId()) + ".exe";
    std::filesystem::copy_file(program_path("busy_window_helper"), folder.file(image));
    std::string config = test_config(true);
    const std::string self_scope = R"("power_scope":"self")";
    config.replace(config.find(self_scope), self_scope.size(), R"("power_scope":")" + scope + "\"");
    const std::string helper_rule = R"("process":"busy_window_helper.exe")";
    config.replace(config.find(helper_rule), helper_rule.size(), R"("process":")" + image + "\"");
    write_file_text(folder.file("config.json"), config);
    return folder.file(image);
}

// Releases the helper's one window over the pipe: it comes back, its program
// and the windowless child run again, and nothing is held any more.
inline void release_and_expect_all_running(const BusyWindows& busy) {
    EXPECT_EQ(reply(R"({"cmd":"release_windows","hwnds":[)" + handle_list(busy.windows()[0]) + "]}"),
              R"({"type":"ok"})");
    EXPECT_TRUE(wait_until([&] { return busy.all_visible(); }));
    EXPECT_TRUE(busy.beating(5s)) << "the window's program was left frozen";
    EXPECT_TRUE(busy.child_beating(5s)) << "the child was left frozen";
    EXPECT_EQ(reply(R"({"cmd":"get_state"})"), R"({"type":"state","hidden":false})");
}

// Quits core over the pipe: answered `ok`, it ends with 0 and leaves no
// recovery.json.
inline void quit_and_expect_a_clean_end(ChildProcess& core, const CoreFolder& folder) {
    EXPECT_EQ(reply(R"({"cmd":"quit"})"), R"({"type":"ok"})");
    EXPECT_EQ(core.wait(30s), std::optional<DWORD>(0));
    EXPECT_FALSE(std::filesystem::exists(folder.file("recovery.json")));
}

// `show` over the pipe brings every window of the program back within the
// limit, and leaves it running; then core quits cleanly.
inline void show_all_back_running_then_quit(const BusyWindows& program, ChildProcess& core, const CoreFolder& folder,
                                            std::chrono::milliseconds limit) {
    EXPECT_EQ(reply(R"({"cmd":"show"})"), R"({"type":"ok"})");
    EXPECT_TRUE(wait_until([&] { return program.all_visible(); }, limit))
        << program.visible_count() << " of " << program.windows().size() << " windows came back";
    EXPECT_TRUE(program.beating(5s)) << "the program was left frozen";
    quit_and_expect_a_clean_end(core, folder);
}

}  // namespace veilmark::testing
