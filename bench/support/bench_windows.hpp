// What the window benchmarks share: the second process that opens the
// windows (bench_windows.exe), the wait until every window reports its
// state, and the bare ShowWindow loop they are measured against (timing:
// bench_timing.hpp).
#pragma once

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_timing.hpp"

namespace veilmark::bench {

inline constexpr wchar_t kBenchWindowClass[] = L"VeilmarkBenchWindow";
inline constexpr wchar_t kBenchWindowsProgram[] = L"bench_windows.exe";

inline std::filesystem::path own_dir() {
    wchar_t buffer[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return std::filesystem::path(buffer).parent_path();
}

// The second process, started from `program` (bench_windows.exe or a copy
// of it under another name) with `count` windows; ended when this object
// goes. ok() once every window is open.
class BenchWindowsProcess {
public:
    BenchWindowsProcess(const std::filesystem::path& program, int count) {
        const std::wstring base = L"veilmark-bench-windows-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(++started_);
        ready_ = CreateEventW(nullptr, TRUE, FALSE, (base + L"-ready").c_str());
        quit_ = CreateEventW(nullptr, TRUE, FALSE, (base + L"-quit").c_str());
        if (!ready_ || !quit_) return;
        std::wstring command = L"\"" + program.wstring() + L"\" " + std::to_wstring(count) + L" " + base +
                               L"-ready " + base + L"-quit " + std::to_wstring(GetCurrentProcessId());
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
            return;
        CloseHandle(info.hThread);
        process_ = info.hProcess;
        pid_ = info.dwProcessId;
        // Opening thousands of windows under Wine takes about half a minute.
        const HANDLE waits[] = {ready_, process_};
        if (WaitForMultipleObjects(2, waits, FALSE, 10 * 60 * 1000) != WAIT_OBJECT_0) return;
        EnumWindows(collect, reinterpret_cast<LPARAM>(this));
        ok_ = windows_.size() == static_cast<std::size_t>(count);
    }
    ~BenchWindowsProcess() {
        if (quit_) SetEvent(quit_);
        if (process_ && WaitForSingleObject(process_, 10000) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
        for (HANDLE h : {process_, ready_, quit_})
            if (h) CloseHandle(h);
    }
    BenchWindowsProcess(const BenchWindowsProcess&) = delete;
    BenchWindowsProcess& operator=(const BenchWindowsProcess&) = delete;

    bool ok() const { return ok_; }
    const std::vector<HWND>& windows() const { return windows_; }

private:
    static BOOL CALLBACK collect(HWND window, LPARAM param) {
        auto* self = reinterpret_cast<BenchWindowsProcess*>(param);
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (pid == self->pid_ && std::wstring(name) == kBenchWindowClass) self->windows_.push_back(window);
        return TRUE;
    }
    static inline int started_ = 0;
    HANDLE ready_ = nullptr;
    HANDLE quit_ = nullptr;
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
    bool ok_ = false;
    std::vector<HWND> windows_;
};

// Waits until every window is (in)visible. A program acts on its posted
// commands in order, so the windows are followed front to back and each is
// looked at again only while it is the first one still on its way; one
// whole pass confirms the end. False once `limit` has passed.
inline bool wait_all(const std::vector<HWND>& windows, bool visible, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    auto arrived = [&](HWND w) { return (IsWindowVisible(w) != FALSE) == visible; };
    std::size_t next = 0;
    for (;;) {
        while (next < windows.size() && arrived(windows[next])) ++next;
        if (next == windows.size()) {
            const auto late = std::ranges::find_if_not(windows, arrived);
            if (late == windows.end()) return true;
            next = static_cast<std::size_t>(late - windows.begin());
        }
        if (Clock::now() >= deadline) return false;
        Sleep(1);
    }
}

struct HideShowTimes {
    double hide = 0;
    double show = 0;
    double total() const { return hide + show; }
};

// How the bare loop gives its commands: ShowWindow, which waits for the
// window's thread each time, or ShowWindowAsync, which only posts them (as
// core does with other programs' windows).
enum class Giving { Wait, Post };

// The baseline: SW_HIDE over every window until each reports it, then
// SW_SHOW likewise. `complete` turns false when a wait reached `limit`.
inline HideShowTimes bare_round(const std::vector<HWND>& windows, Clock::duration limit, bool& complete,
                                Giving giving = Giving::Wait) {
    auto give = [&](HWND w, int command) {
        if (giving == Giving::Wait) ShowWindow(w, command);
        else ShowWindowAsync(w, command);
    };
    HideShowTimes times;
    auto start = Clock::now();
    for (HWND w : windows) give(w, SW_HIDE);
    complete = wait_all(windows, false, limit) && complete;
    times.hide = ms_since(start);
    start = Clock::now();
    for (HWND w : windows) give(w, SW_SHOW);
    complete = wait_all(windows, true, limit) && complete;
    times.show = ms_since(start);
    return times;
}

}  // namespace veilmark::bench
