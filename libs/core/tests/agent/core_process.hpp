// Running Veilmark.exe under test: a program folder of its own (a portable
// copy keeps its data beside it) with a stand-in settings program, the
// pipe as the settings program speaks it, and a helper program with windows
// to hide.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veilmark/testing/support.hpp"
#include "veilmark/testing/poll.hpp"

namespace veilmark::testing {

inline constexpr wchar_t kCorePipe[] = L"\\\\.\\pipe\\veilmark";

// Reads a whole file; empty when it is missing.
std::string read_file_text(const std::filesystem::path& path);
void write_file_text(const std::filesystem::path& path, const std::string& text);
// Core's log files in `folder`, one after the other in the order of their
// names (their dates), so that a place in the text stays where it was while
// core writes on at the end; empty before core has written any.
std::string read_logs(const std::filesystem::path& folder);
// How often `part` occurs in `text` from `from` on.
std::size_t occurrences(std::string_view text, std::string_view part, std::size_t from = 0);

// Polls until the condition holds or the time is up; the last answer.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    return poll_until(condition, limit, std::chrono::milliseconds(25));
}

// A started process; ended (terminated if need be) by the destructor.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const std::filesystem::path& program, const std::wstring& arguments,
                 const std::filesystem::path& folder);
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ~ChildProcess();

    bool started() const { return process_ != nullptr; }
    DWORD pid() const { return pid_; }
    HANDLE handle() const { return process_; }
    // The exit code once the process ended within the time; none otherwise.
    std::optional<DWORD> wait(std::chrono::milliseconds limit);
    bool running() const;
    void kill();

private:
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
};

// One request as the settings program makes it: open (retrying while the
// pipe is busy or not there yet), one line, one reply line, close. None
// when no reply came within the time.
std::optional<std::string> pipe_request(const std::string& line,
                                        std::chrono::milliseconds limit = std::chrono::milliseconds(15000));

// A connection kept open for several lines.
class PipeConnection {
public:
    explicit PipeConnection(std::chrono::milliseconds limit = std::chrono::milliseconds(15000));
    ~PipeConnection();
    bool connected() const { return pipe_ != INVALID_HANDLE_VALUE; }
    bool send(const std::string& bytes);
    // The next line without its line feed; none when the pipe closed.
    std::optional<std::string> read_line();

private:
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    std::string pending_;
};

// A program folder with Veilmark.exe and the stand-in settings program
// (as config.exe), removed at the end.
class CoreFolder {
public:
    CoreFolder();
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path file(const std::string& name) const { return dir_.path() / name; }
    // Starts Veilmark.exe from the folder: under Wine with a full (elevated)
    // token.
    ChildProcess start(const std::wstring& arguments = L"") const;
    // Starts it through limited_launch.exe, with the limited token of a user
    // who is not elevated; the process is the launcher's (its exit code is
    // core's, and its end ends core).
    ChildProcess start_limited(const std::wstring& arguments = L"") const;
    // The lines the stand-in settings program wrote, one per start.
    std::vector<std::string> settings_starts() const;
    std::string log_text() const;

private:
    TempDir dir_;
};

// A configuration for tests: notifications off, the helper program's
// windows hidden by a process rule, freezing (optionally enhanced) on request.
std::string test_config(bool freeze, bool enhanced = false);

// The reply line to one request; "<no reply>" when none came.
std::string reply(const std::string& line);

// The running core's agent window (waits for it); null when there is none.
HWND find_agent_window();

// Starts core (with the limited token when `limited`) and waits until its
// pipe answers get_status.
ChildProcess start_core_and_wait(const CoreFolder& folder, bool limited = false);

// busy_window_helper with shown windows and a heartbeat, and optionally a
// child process with no window and a heartbeat of its own.
class BusyWindows {
public:
    struct Options {
        bool with_child = false;
        std::chrono::milliseconds ready_limit = std::chrono::milliseconds(20000);
        // A copy of the helper to run instead of the one of the build.
        std::filesystem::path program;
        // How long each window takes to hide and to show (a slow program).
        std::chrono::milliseconds hide_delay = std::chrono::milliseconds(0);
        std::chrono::milliseconds show_delay = std::chrono::milliseconds(0);
        // Once its windows are up, each change of a window's visibility
        // waits for a step that the test lets through (let_through).
        bool gated = false;
        // The test can open and close one more window (toggle_extra_window),
        // make the windows stop responding for 8 s (hang) and have the
        // program hide one of its windows itself (hide_one_itself).
        bool with_controls = false;
    };
    // Waits up to `ready_limit` for every window to show. `program` is a
    // copy of the helper to run instead of the one of the build. With a
    // `hide_delay`, each window takes that long to hide (a slow program).
    BusyWindows(const std::wstring& title, int count, bool with_child = false,
                std::chrono::milliseconds ready_limit = std::chrono::milliseconds(20000),
                const std::filesystem::path& program = {},
                std::chrono::milliseconds hide_delay = std::chrono::milliseconds(0));
    BusyWindows(const std::wstring& title, int count, const Options& options);
    ~BusyWindows();
    BusyWindows(const BusyWindows&) = delete;
    BusyWindows& operator=(const BusyWindows&) = delete;
    bool ready() const { return windows_.size() == static_cast<std::size_t>(count_); }
    const std::vector<HWND>& windows() const { return windows_; }
    DWORD pid() const { return process_.pid(); }
    bool running() const { return process_.running(); }
    // Whether the heartbeat moves within the time (false: the process is frozen).
    bool beating(std::chrono::milliseconds within = std::chrono::milliseconds(1500)) const;
    bool child_beating(std::chrono::milliseconds within = std::chrono::milliseconds(1500)) const;
    bool all_visible() const;
    bool none_visible() const;
    std::size_t visible_count() const;
    // A gated helper carries out `steps` more changes of visibility.
    void let_through(int steps) const;
    // Opens one more window of the helper, or closes it when it is open.
    void toggle_extra_window() const;
    // Its windows stop responding for 8 s.
    void hang() const;
    // The program hides, by itself, the one of its numbered windows that
    // came on screen last and still shows, as a program that closes a
    // window to its tray icon does.
    void hide_one_itself() const;
    // The extra window is open and shows.
    bool extra_window_showing() const;
    // Every window of the helper's process that shows now, the extra one too.
    std::size_t process_windows_showing() const;
    // Every window of the helper's process, shown or not, the extra one too.
    std::vector<HWND> process_windows() const;
    // The heartbeat counters as they stand (0 without one), read at once: a
    // caller that must not wait compares them with an earlier reading.
    LONG heartbeat_count() const { return beat_ ? *beat_ : 0; }
    bool has_child() const { return child_beat_ != nullptr; }
    LONG child_heartbeat_count() const { return child_beat_ ? *child_beat_ : 0; }
    // Tells the helper and its windowless child to end, without waiting (a
    // frozen one ends once it runs again).
    void quit() const;
    // Ends the helper's process at once; its windowless child runs on until quit().
    void kill() { process_.kill(); }

private:
    int count_ = 0;
    HANDLE gate_ = nullptr;
    HANDLE extra_window_ = nullptr;
    HANDLE hang_ = nullptr;
    HANDLE self_hide_ = nullptr;
    HANDLE quit_ = nullptr;
    HANDLE mapping_ = nullptr;
    volatile LONG* beat_ = nullptr;
    HANDLE child_mapping_ = nullptr;
    volatile LONG* child_beat_ = nullptr;
    ChildProcess process_;
    std::vector<HWND> windows_;
};

}  // namespace veilmark::testing
