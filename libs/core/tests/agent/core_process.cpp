/*
 * Test support for starting the Veilmark program and its helper processes on Windows, then driving
 * and watching them. ChildProcess owns one process handle: CreateProcessW opens it, and
 * destruction or move-assignment terminates it. PipeConnection connects to kCorePipe, writes
 * requests and splits replies on newlines; pipe_request uses one fresh connection per request.
 * CoreFolder copies the program and a settings program into its folder dir_ and starts them from
 * there, and start_core_and_wait polls until a status reply arrives. BusyWindows creates named
 * kernel objects, passes their names to a helper on its command line, and tracks the helper's
 * windows by class name.
 */
#include "core_process.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>

namespace veilmark::testing {

using namespace std::chrono_literals;

// A file that cannot be opened gives no characters to the stream, so the result is an empty string
// rather than an error.
std::string read_file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file_text(const std::filesystem::path& path, const std::string& text) {
    // Any existing file is truncated, and a failed write is not reported.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Appends every entry of the folder in sorted path order, so logs split across files come out in
// name order. Because the error_code form of the iterator is used, a missing folder yields an end
// iterator and an empty string.
std::string read_logs(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) files.push_back(entry.path());
    std::ranges::sort(files);
    std::string all;
    for (const std::filesystem::path& path : files) all += read_file_text(path);
    return all;
}

// Counts matches that do not overlap, starting at offset from. Each search resumes after the end
// of the last match, so "aaaa" holds "aa" twice, not three times.
std::size_t occurrences(std::string_view text, std::string_view part, std::size_t from) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part, from); at != std::string_view::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::wstring& arguments,
                           const std::filesystem::path& folder) {
    // The program path is quoted so that spaces in it survive. The arguments are appended as
    // given, so the caller must quote them.
    std::wstring command = L"\"" + program.wstring() + L"\"";
    if (!arguments.empty()) command += L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    const std::wstring cwd = folder.wstring();
    // Wine now and then fails a start with ERROR_INTERNAL_ERROR on a loaded
    // machine: the new process died in its loader, before any of its own
    // code ran, so it is started again (a few times at the most).
    constexpr int kStarts = 3;
    // A success breaks out of the loop. Any other error, or a third ERROR_INTERNAL_ERROR, returns
    // without storing a handle, so process_ and pid_ keep their initial values.
    for (int start = 1;; ++start) {
        // With an empty folder, the child inherits this process's current directory.
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                           folder.empty() ? nullptr : cwd.c_str(), &startup, &info))
            break;
        const DWORD error = GetLastError();
        // Says why, so that a failed start in a test log can be told apart.
        std::fprintf(stderr, "CreateProcess failed (error %lu): %ls\n", error, command.c_str());
        if (error != ERROR_INTERNAL_ERROR || start == kStarts) return;
    }
    // Only the process handle is kept, so the primary thread handle is released at once.
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    pid_ = info.dwProcessId;
}

// Leaving other with a null handle and pid 0 makes its later kill() return immediately.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : process_(std::exchange(other.process_, nullptr)), pid_(std::exchange(other.pid_, 0)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The process this object already owns is terminated before it takes over the other's.
        kill();
        process_ = std::exchange(other.process_, nullptr);
        pid_ = std::exchange(other.pid_, 0);
    }
    return *this;
}

ChildProcess::~ChildProcess() { kill(); }

std::optional<DWORD> ChildProcess::wait(std::chrono::milliseconds limit) {
    if (!process_) return std::nullopt;
    // Returns nullopt both when nothing was started and when the limit passes. The exit code is
    // read only after the handle is signalled, so it is the real code.
    if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
}

bool ChildProcess::running() const { return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

// A still-running process is ended with exit code 99, with up to 10 s for it to go. The handle is
// then closed either way; pid_ is left as it was.
void ChildProcess::kill() {
    if (!process_) return;
    if (running()) {
        TerminateProcess(process_, 99);
        WaitForSingleObject(process_, 10000);
    }
    CloseHandle(process_);
    process_ = nullptr;
}

namespace {

// Retries until the deadline, but always makes at least one attempt. A busy pipe waits up to 200
// ms for a free instance; any other error sleeps 20 ms. On timeout, returns INVALID_HANDLE_VALUE.
HANDLE open_pipe(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        HANDLE pipe = CreateFileW(kCorePipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) return pipe;
        if (std::chrono::steady_clock::now() >= deadline) return INVALID_HANDLE_VALUE;
        if (GetLastError() == ERROR_PIPE_BUSY) WaitNamedPipeW(kCorePipe, 200);
        else Sleep(20);
    }
}

}  // namespace

PipeConnection::PipeConnection(std::chrono::milliseconds limit) : pipe_(open_pipe(limit)) {}

PipeConnection::~PipeConnection() {
    if (connected()) CloseHandle(pipe_);
}

bool PipeConnection::send(const std::string& bytes) {
    DWORD written = 0;
    // A short write counts as a failure, as does a missing connection.
    return connected() && WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

// pending_ carries bytes across calls, so text after the first newline is kept for the next call.
// For example, a buffer of "a\nb" returns "a" and leaves "b". A closed pipe, a failed read or a
// zero-byte read returns nullopt and drops any unterminated tail.
std::optional<std::string> PipeConnection::read_line() {
    for (;;) {
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        char block[1024];
        DWORD read = 0;
        if (!connected() || !ReadFile(pipe_, block, sizeof block, &read, nullptr) || read == 0) return std::nullopt;
        pending_.append(block, read);
    }
}

// The limit bounds only the connect; the read then blocks. The connection closes on return, and
// only the first reply line is returned.
std::optional<std::string> pipe_request(const std::string& line, std::chrono::milliseconds limit) {
    PipeConnection connection(limit);
    if (!connection.send(line + "\n")) return std::nullopt;
    return connection.read_line();
}

CoreFolder::CoreFolder() {
    // copy_file with default options throws if the source is missing or the target already exists.
    std::filesystem::copy_file(program_path("Veilmark"), dir_.path() / "Veilmark.exe");
    std::filesystem::copy_file(program_path("settings_standin"), dir_.path() / "config.exe");
}

ChildProcess CoreFolder::start(const std::wstring& arguments) const {
    return ChildProcess(dir_.path() / "Veilmark.exe", arguments, dir_.path());
}

// The launcher gets the quoted core path and its arguments as its command line. The returned
// ChildProcess therefore owns limited_launch, not the core itself.
ChildProcess CoreFolder::start_limited(const std::wstring& arguments) const {
    std::wstring line = L"\"" + (dir_.path() / "Veilmark.exe").wstring() + L"\"";
    if (!arguments.empty()) line += L" " + arguments;
    return ChildProcess(program_path("limited_launch"), line, dir_.path());
}

// Returns one entry per line of settings-starts.txt, or an empty vector when the file cannot be
// read.
std::vector<std::string> CoreFolder::settings_starts() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file_text(file("settings-starts.txt")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string CoreFolder::log_text() const { return read_logs(file("logs")); }

// freeze sets freeze_after_hide and enhanced sets enhanced_freeze. Every notification is off,
// logging is at debug level, and one rule matches busy_window_helper.exe by name.
std::string test_config(bool freeze, bool enhanced) {
    return std::string(R"({"version":"v3.0.0.0","app_version":"3.2.0",)") +
           R"("setting":{"hide_current":false,"mute_after_hide":false,"freeze_after_hide":)" +
           (freeze ? "true" : "false") + R"(,"enhanced_freeze":)" + (enhanced ? "true" : "false") +
           R"(,"power_scope":"self","log_level":"debug","tray_enabled":true},)" +
           R"("notifications":{"on_start":false,"on_quit":false,"on_autostart":false,"on_hide":false,)"
           R"("on_show":false,"on_recovery_mismatch":false},)"
           R"("process_rules":[{"process":"busy_window_helper.exe","by_name":true}]})";
}

// "<no reply>" stands in for a failed connect, send or read, so a test can compare strings
// directly.
std::string reply(const std::string& line) { return pipe_request(line).value_or("<no reply>"); }

HWND find_agent_window() {
    HWND window = nullptr;
    // If the search never succeeds, the last FindWindowW result, null, is what gets returned.
    wait_until([&] { return (window = FindWindowW(L"VeilmarkAgentWindow", L"Veilmark")) != nullptr; });
    return window;
}

// Polling stops when the process exits or when a reply contains the status type. Each poll's
// connect is bounded by 500 ms. In limited mode, running() tracks the launcher process.
ChildProcess start_core_and_wait(const CoreFolder& folder, bool limited) {
    ChildProcess core = limited ? folder.start_limited() : folder.start();
    if (!core.started()) return core;
    wait_until([&] {
        if (!core.running()) return true;
        const auto reply = pipe_request(R"({"cmd":"get_status"})", 500ms);
        return reply && reply->find("\"type\":\"status\"") != std::string::npos;
    });
    return core;
}

namespace {

// Passed to collect_window through LPARAM, because EnumWindows accepts only one integer parameter.
struct WindowSearch {
    DWORD pid;
    std::vector<HWND>* found;
};

// Keeps windows owned by pid whose class is VeilmarkBusyWindowHelper. Returning TRUE continues the
// enumeration across all top-level windows. Class names longer than 63 characters are truncated,
// so they never match.
BOOL CALLBACK collect_window(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<WindowSearch*>(parameter);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t class_name[64] = {};
    GetClassNameW(window, class_name, 64);
    if (pid == search->pid && std::wstring_view(class_name) == L"VeilmarkBusyWindowHelper")
        search->found->push_back(window);
    return TRUE;
}

}  // namespace

namespace {

// A name of its own for each helper's quit event and heartbeats: two
// helpers of one test must not share a heartbeat or stop together, and a
// helper's windowless child, still ending, keeps its quit event open and set
// after the test has closed it.
std::wstring helper_object_name(std::wstring_view base) {
    // A process-wide counter is appended, so each call's name differs from every earlier call in
    // this process, whatever the base.
    static std::atomic<unsigned> helpers{0};
    return unique_wname(base) + L"-" + std::to_wstring(++helpers);
}

// Maps a view of exactly one LONG. A failed mapping returns null, which counter_moves reports as
// not beating.
volatile LONG* map_counter(HANDLE mapping) {
    return static_cast<volatile LONG*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LONG)));
}

// Requires at least three increments past the value read at the start, within the given time.
bool counter_moves(volatile LONG* counter, std::chrono::milliseconds within) {
    if (!counter) return false;
    const LONG start = *counter;
    return wait_until([&] { return *counter - start >= 3; }, within);
}

}  // namespace

BusyWindows::BusyWindows(const std::wstring& title, int count, bool with_child, std::chrono::milliseconds ready_limit,
                         const std::filesystem::path& program, std::chrono::milliseconds hide_delay)
    : BusyWindows(title, count,
                  Options{.with_child = with_child, .ready_limit = ready_limit, .program = program,
                          .hide_delay = hide_delay}) {}

// If any object cannot be created, the constructor returns early and no helper is started. The
// destructor checks each member, so partial setup is released correctly.
BusyWindows::BusyWindows(const std::wstring& title, int count, const Options& options) : count_(count) {
    const std::wstring quit_name = helper_object_name(L"veilmark-busy-quit");
    const std::wstring beat_name = helper_object_name(L"veilmark-busy-beat");
    // A manual-reset event stays set once signalled, so every waiter in the helper sees the quit.
    quit_ = CreateEventW(nullptr, TRUE, FALSE, quit_name.c_str());
    mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG), beat_name.c_str());
    if (!quit_ || !mapping_) return;
    beat_ = map_counter(mapping_);
    // The helper's fixed arguments come first: quoted title, window count, quit name and beat
    // name. Optional names and flags follow in the order below.
    std::wstring arguments = L"\"" + title + L"\" " + std::to_wstring(count) + L" " + quit_name + L" " + beat_name;
    if (options.with_child) {
        const std::wstring child_name = helper_object_name(L"veilmark-busy-child-beat");
        child_mapping_ =
            CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG), child_name.c_str());
        if (!child_mapping_) return;
        child_beat_ = map_counter(child_mapping_);
        arguments += L" " + child_name;
    }
    if (options.hide_delay.count() > 0) arguments += L" --hide-delay=" + std::to_wstring(options.hide_delay.count());
    if (options.show_delay.count() > 0) arguments += L" --show-delay=" + std::to_wstring(options.show_delay.count());
    if (options.gated) {
        const std::wstring gate_name = helper_object_name(L"veilmark-busy-gate");
        // The initial count of 0 makes each gated step wait for let_through. The large maximum
        // leaves room for the destructor's release of 1 << 20.
        gate_ = CreateSemaphoreW(nullptr, 0, 1 << 30, gate_name.c_str());
        if (!gate_) return;
        arguments += L" --gate=" + gate_name;
    }
    if (options.with_controls) {
        const std::wstring extra_name = helper_object_name(L"veilmark-busy-extra");
        const std::wstring hang_name = helper_object_name(L"veilmark-busy-hang");
        const std::wstring self_hide_name = helper_object_name(L"veilmark-busy-self-hide");
        // Auto-reset events let each SetEvent trigger exactly one action in the helper.
        extra_window_ = CreateEventW(nullptr, FALSE, FALSE, extra_name.c_str());
        hang_ = CreateEventW(nullptr, FALSE, FALSE, hang_name.c_str());
        self_hide_ = CreateEventW(nullptr, FALSE, FALSE, self_hide_name.c_str());
        if (!extra_window_ || !hang_ || !self_hide_) return;
        arguments += L" --extra-window=" + extra_name + L" --hang=" + hang_name + L" --self-hide=" + self_hide_name;
    }
    process_ = ChildProcess(options.program.empty() ? program_path("busy_window_helper") : options.program, arguments,
                            {});
    if (!process_.started()) return;
    // windows_ is rebuilt on every poll until it holds exactly count_ windows, all of them
    // visible. On timeout it keeps the last poll's result.
    wait_until([&] {
        windows_.clear();
        WindowSearch search{process_.pid(), &windows_};
        EnumWindows(collect_window, reinterpret_cast<LPARAM>(&search));
        return windows_.size() == static_cast<std::size_t>(count_) && all_visible();
    }, options.ready_limit);
}

BusyWindows::~BusyWindows() {
    // The order is: signal quit, wait up to 10 s for a clean exit, and only then kill. The
    // mappings and handles are closed once the process is gone.
    if (quit_) SetEvent(quit_);
    // A gated helper ends only once its steps are let through.
    if (gate_) ReleaseSemaphore(gate_, 1 << 20, nullptr);
    process_.wait(10000ms);
    process_.kill();
    if (beat_) UnmapViewOfFile(const_cast<LONG*>(beat_));
    if (mapping_) CloseHandle(mapping_);
    if (child_beat_) UnmapViewOfFile(const_cast<LONG*>(child_beat_));
    if (child_mapping_) CloseHandle(child_mapping_);
    if (quit_) CloseHandle(quit_);
    for (HANDLE handle : {gate_, extra_window_, hang_, self_hide_})
        if (handle) CloseHandle(handle);
}

bool BusyWindows::beating(std::chrono::milliseconds within) const { return counter_moves(beat_, within); }

bool BusyWindows::child_beating(std::chrono::milliseconds within) const { return counter_moves(child_beat_, within); }

// Returns false for an empty list, so finding no windows never counts as ready.
bool BusyWindows::all_visible() const {
    for (HWND window : windows_)
        if (!IsWindowVisible(window)) return false;
    return !windows_.empty();
}

// Counts only the windows recorded at construction; windows created later are not included.
std::size_t BusyWindows::visible_count() const {
    return static_cast<std::size_t>(
        std::ranges::count_if(windows_, [](HWND window) { return IsWindowVisible(window) != FALSE; }));
}

// A non-positive step count, or a helper without a gate, does nothing.
void BusyWindows::let_through(int steps) const {
    if (gate_ && steps > 0) ReleaseSemaphore(gate_, steps, nullptr);
}

void BusyWindows::toggle_extra_window() const {
    if (extra_window_) SetEvent(extra_window_);
}

void BusyWindows::hang() const {
    if (hang_) SetEvent(hang_);
}

void BusyWindows::hide_one_itself() const {
    if (self_hide_) SetEvent(self_hide_);
}

// Runs a fresh enumeration, so windows created after construction are counted too, as long as they
// have the helper's class.
std::size_t BusyWindows::process_windows_showing() const {
    std::vector<HWND> all;
    WindowSearch search{process_.pid(), &all};
    EnumWindows(collect_window, reinterpret_cast<LPARAM>(&search));
    return static_cast<std::size_t>(
        std::ranges::count_if(all, [](HWND window) { return IsWindowVisible(window) != FALSE; }));
}

// An extra window is a visible helper-class window of the process that is absent from windows_.
bool BusyWindows::extra_window_showing() const {
    return std::ranges::any_of(process_windows(), [&](HWND window) {
        return std::ranges::find(windows_, window) == windows_.end() && IsWindowVisible(window) != FALSE;
    });
}

std::vector<HWND> BusyWindows::process_windows() const {
    std::vector<HWND> all;
    WindowSearch search{process_.pid(), &all};
    EnumWindows(collect_window, reinterpret_cast<LPARAM>(&search));
    return all;
}

void BusyWindows::quit() const {
    if (quit_) SetEvent(quit_);
}

// Unlike all_visible, this returns true when windows_ is empty.
bool BusyWindows::none_visible() const {
    for (HWND window : windows_)
        if (IsWindowVisible(window)) return false;
    return true;
}

}  // namespace veilmark::testing
