// veilmark-config.exe end to end under Wine in its headless test mode: the
// URL file, the cookie exchange, quick commands through the bridge, a second
// start handing over its arguments, core control against the real
// Veilmark.exe over the real pipe, and close. Prints the bridge's round trip
// beside a bare request.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "veilmark/common/data_folder.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/core/ipc/pipe_client.hpp"
#include "veilmark/core/platform/win32.hpp"
#include "veilmark/testing/poll.hpp"
#include "veilmark/testing/support.hpp"
#include "message_box.hpp"
#include "tests/support/config_session.hpp"
#include "veilmark/core/shell/user_level.hpp"
#include "veilmark/core/texts/texts.hpp"

namespace veilmark::config {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using testing::Child;
using testing::read_url_file;
using testing::start_config;
using testing::start_elevated;
using Stream = testing::EventStream;

// The process ids of every running Veilmark.exe.
std::vector<DWORD> core_pids() {
    std::vector<DWORD> pids;
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    if (!snapshot || !Process32FirstW(snapshot.get(), &entry)) return pids;
    do {
        if (_wcsicmp(entry.szExeFile, L"Veilmark.exe") == 0) pids.push_back(entry.th32ProcessID);
    } while (Process32NextW(snapshot.get(), &entry));
    return pids;
}

double median_ms(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

TEST(SettingsEndToEnd, HeadlessBridgeHandOffAndCoreControl) {
    veilmark::testing::TempDir temp;
    const auto url_file = temp.path() / "url.txt";
    SetEnvironmentVariableW(L"VEILMARK_SHELL", L"headless");
    SetEnvironmentVariableW(L"VEILMARK_SHELL_URL_FILE", url_file.wstring().c_str());

    Child config = start_config(L"x restore");
    const std::string url = read_url_file(url_file, 60s);
    ASSERT_FALSE(url.empty()) << "no URL announced";
    std::smatch match;
    ASSERT_TRUE(std::regex_match(url, match, std::regex("http://127\\.0\\.0\\.1:([0-9]+)/\\?t=([0-9a-f]{64})")))
        << url;
    const int port = std::stoi(match[1].str());
    const std::string token = match[2].str();

    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0);
    auto exchange = client.Get("/?t=" + token);
    ASSERT_TRUE(exchange);
    ASSERT_EQ(exchange->status, 303);
    std::string set_cookie = exchange->get_header_value("Set-Cookie");
    std::string cookie = set_cookie.substr(0, set_cookie.find(';'));
    auto reused = client.Get("/?t=" + token);
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->status, 403);

    Stream stream(port, cookie);
    ASSERT_NE(stream.wait_for("event: hello\n"), std::string::npos);
    std::smatch hello;
    std::string hello_text = stream.text();
    ASSERT_TRUE(std::regex_search(hello_text, hello, std::regex("\"stream\":\"([0-9a-f]+)\"")));
    const std::string sid = hello[1].str();
    const httplib::Headers call_headers = {{"Cookie", cookie}, {"X-Veilmark-Bridge", "1"}, {"X-Veilmark-Stream", sid}};
    int next_id = 1;
    // Posts one call and waits for its reply; the reply's data line.
    auto call = [&](const std::string& item_tail) -> std::string {
        int id = next_id++;
        std::string body = "[{\"id\":" + std::to_string(id) + "," + item_tail + "}]";
        auto posted = client.Post("/api/call", call_headers, body, "application/json");
        if (!posted || posted->status != 202) return "post failed";
        std::string key = "data: {\"id\":" + std::to_string(id) + ",";
        std::size_t at = stream.wait_for(key);
        if (at == std::string::npos) return "no reply";
        std::string text = stream.text();
        return text.substr(at + 6, text.find('\n', at) - at - 6);
    };

    EXPECT_EQ(call(R"("cmd":"startup_action")"), R"({"id":1,"ok":"restore"})");
    EXPECT_EQ(call(R"("cmd":"app_info")"),
              R"({"id":2,"ok":{"name":"Veilmark","version":"3.2.0","website":"","author":"Oskvell","email":"","blog":"","license":""}})");
    std::string location = call(R"("cmd":"data_location")");
    EXPECT_NE(location.find("\"kind\":\"portable\""), std::string::npos) << location;
    EXPECT_EQ(call(R"("cmd":"App_info")"), R"({"id":4,"err":"未知命令: App_info"})");

    // Figures: a quick command's round trip beside a bare request.
    std::vector<double> bridge, bare;
    for (int i = 0; i < 40; ++i) {
        auto t0 = Clock::now();
        call(R"("cmd":"app_info")");
        bridge.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        t0 = Clock::now();
        auto page = client.Get("/logo.svg", {{"Cookie", cookie}});
        bare.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    auto t0 = Clock::now();
    auto index = client.Get("/", {{"Cookie", cookie}});
    double index_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    ASSERT_TRUE(index);
    std::printf("FIGURES bridge round trip median %.2f ms; bare request median %.2f ms; index load %.2f ms\n",
                median_ms(bridge), median_ms(bare), index_ms);

    // A second start hands over its arguments and ends with 0.
    std::size_t before = stream.text().size();
    Child second = start_config(L"about restore");
    EXPECT_EQ(second.wait_exit(30s), 0u);
    std::size_t restore_at = stream.wait_for("\"event\":\"open-restore\"", before);
    std::size_t about_at = stream.wait_for("\"event\":\"open-about\"", before);
    ASSERT_NE(restore_at, std::string::npos);
    ASSERT_NE(about_at, std::string::npos);
    EXPECT_LT(restore_at, about_at);

    // Core control against the real Veilmark.exe.
    auto status_running = [&](bool wanted) {
        auto deadline = Clock::now() + 30s;
        while (Clock::now() < deadline) {
            std::string status = call(R"("cmd":"core_status")");
            if (status.find(wanted ? "\"running\":true" : "\"running\":false") != std::string::npos) return true;
            std::this_thread::sleep_for(200ms);
        }
        return false;
    };
    EXPECT_TRUE(status_running(false)) << "no core at the start";
    EXPECT_NE(call(R"("cmd":"start_core","args":{"elevated":false})").find("\"ok\":true"), std::string::npos);
    EXPECT_TRUE(status_running(true));
    const std::vector<DWORD> first_core = core_pids();
    ASSERT_EQ(first_core.size(), 1u);
    EXPECT_NE(call(R"("cmd":"restart_core","args":{"elevated":false})").find("\"ok\":true"), std::string::npos);
    // A new core, not the old one still answering.
    EXPECT_TRUE(veilmark::testing::poll_until(
        [&] {
            const std::vector<DWORD> now = core_pids();
            return now.size() == 1 && now[0] != first_core[0];
        },
        30s, 100ms))
        << "restart_core left the old core running or started none";
    EXPECT_TRUE(status_running(true));
    EXPECT_NE(call(R"("cmd":"quit_core")").find("\"ok\":null"), std::string::npos);
    EXPECT_TRUE(status_running(false));
    (void)ipc_notify(Command(Command::Quit{}));  // whatever happened above, leave no core behind

    // close ends the program with 0.
    call(R"("window":"close")");
    EXPECT_EQ(config.wait_exit(30s), 0u);

    // The port is kept for the next run (the page's local storage is per origin).
    wchar_t local[MAX_PATH] = {};
    ASSERT_NE(GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH), 0u);
    std::ifstream kept(std::filesystem::path(local) / L"Veilmark" / L"webview" / L"port");
    int kept_port = 0;
    kept >> kept_port;
    EXPECT_EQ(kept_port, port);
    std::filesystem::remove(url_file);
    Child again = start_config(L"");
    const std::string next_url = read_url_file(url_file, 60s);
    EXPECT_NE(next_url.find("http://127.0.0.1:" + std::to_string(port) + "/?t="), std::string::npos) << next_url;
    EXPECT_EQ(next_url.find(token), std::string::npos) << "a fresh token per run";
}

// Whether a stand-in browser shows its window (it announces the page's
// address first and creates the window after).
bool stand_in_window_shown() {
    HWND window = FindWindowExW(nullptr, nullptr, L"KeycapTestBrowserWindow", nullptr);
    return window != nullptr && IsWindowVisible(window);
}

// The stand-in browser's windows still open, asked to close.
void close_stand_in_windows() {
    HWND window = nullptr;
    while ((window = FindWindowExW(nullptr, window, L"KeycapTestBrowserWindow", nullptr)) != nullptr)
        PostMessageW(window, WM_CLOSE, 0, 0);
}

// Starts arriving while the running instance closes (its browser takes 3 s
// to end after the page asked it to close) are not handed to it and lost:
// it refuses them, they wait for its end, one of them runs next, and the
// other hands its arguments to that one instead of waiting out its time.
TEST(SettingsEndToEnd, SecondStartsWhileClosingRunNextAndHandOver) {
    struct Cleanup {
        ~Cleanup() {
            close_stand_in_windows();
            SetEnvironmentVariableW(L"KEYCAP_BROWSER_CLOSE_DELAY_MS", nullptr);
        }
    } cleanup;
    SetEnvironmentVariableW(L"KEYCAP_BROWSER_CLOSE_DELAY_MS", L"3000");
    std::optional<testing::ConfigSession> first;
    first.emplace(testing::ConfigSession::Options{
        .browser = veilmark::testing::program_path("settings_key_capture_browser_helper"),
        .browser_url_file_variable = L"KEYCAP_BROWSER_URL_FILE"});
    ASSERT_TRUE(first->ready()) << first->failure();
    const std::filesystem::path url_file = first->url_file();
    std::filesystem::remove(url_file);
    ASSERT_TRUE(veilmark::testing::poll_until(stand_in_window_shown, 30s, 50ms));

    EXPECT_NE(first->window("close").find("\"ok\":null"), std::string::npos);
    Child restore = start_config(L"restore");
    Child about = start_config(L"about");
    EXPECT_EQ(restore.wait_exit(1500ms), 0xFFFFFFFFu) << "handed to the closing instance";
    EXPECT_EQ(about.wait_exit(0ms), 0xFFFFFFFFu) << "handed to the closing instance";
    EXPECT_EQ(first->child().wait_exit(30s), 0u);

    // One of the two runs next; the other hands over to it.
    testing::ConfigSession next(testing::ConfigSession::Options{.running_url_file = url_file});
    ASSERT_TRUE(next.ready()) << next.failure();
    const std::optional<std::string> action = next.ok("startup_action");
    ASSERT_TRUE(action == "\"restore\"" || action == "\"about\"") << action.value_or("no answer");
    const bool restore_runs = action == "\"restore\"";
    Child& runs = restore_runs ? restore : about;
    Child& hands_over = restore_runs ? about : restore;
    EXPECT_NE(next.events().wait_for(restore_runs ? "\"event\":\"open-about\"" : "\"event\":\"open-restore\""),
              std::string::npos)
        << "the other start's arguments were lost";
    EXPECT_EQ(hands_over.wait_exit(10s), 0u);
    EXPECT_EQ(runs.wait_exit(0ms), 0xFFFFFFFFu) << "it runs on";
    // The first instance's stand-in has ended with it; this one is the next's.
    EXPECT_TRUE(veilmark::testing::poll_until(stand_in_window_shown, 30s, 50ms));
    first.reset();
    SetEnvironmentVariableW(L"KEYCAP_BROWSER_CLOSE_DELAY_MS", nullptr);
    close_stand_in_windows();
    EXPECT_EQ(runs.wait_exit(30s), 0u);
}

// core serves one client at a time: status calls made at once (the page
// asks twice at start, and the poll can meet an action's follow-up) find its
// pipe busy and must wait for it, not report core stopped. With no core the
// answer still comes at once.
TEST(SettingsEndToEnd, CoreStatusCallsAtOnceAllSeeTheRunningCore) {
    testing::ConfigSession session;
    ASSERT_TRUE(session.ready()) << session.failure();
    auto status_running = [&](bool wanted) {
        return veilmark::testing::poll_until(
            [&] {
                auto status = session.ok("core_status");
                return status && status->find(wanted ? "\"running\":true" : "\"running\":false") != std::string::npos;
            },
            30s, 200ms);
    };
    // The quickest of three calls: a busy wait (or any wait for a pipe that
    // is not there) would take half a second at least.
    auto quickest_absent_answer_ms = [&] {
        double quickest = 1e9;
        for (int i = 0; i < 3; ++i) {
            const auto t0 = Clock::now();
            const std::string status = session.call("core_status");
            EXPECT_NE(status.find("\"running\":false"), std::string::npos) << status;
            quickest = std::min(quickest, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        return quickest;
    };
    ASSERT_TRUE(status_running(false)) << "no core at the start";
    EXPECT_LT(quickest_absent_answer_ms(), 400.0) << "without core the answer comes at once";

    EXPECT_EQ(session.ok("start_core", R"({"elevated":false})"), "true");
    ASSERT_TRUE(status_running(true));
    for (int round = 0; round < 3; ++round) {
        const std::vector<std::string> replies = session.call_at_once("core_status", 8);
        for (const std::string& reply : replies)
            EXPECT_NE(reply.find("\"running\":true"), std::string::npos) << "round " << round << ": " << reply;
    }

    EXPECT_EQ(session.ok("quit_core"), "null");
    EXPECT_TRUE(status_running(false));
    (void)ipc_notify(Command(Command::Quit{}));  // whatever happened above, leave no core behind
    EXPECT_LT(quickest_absent_answer_ms(), 400.0) << "after core has gone the answer comes at once";
}

// Sets an App Paths entry (per user, or machine-wide) for the test's life.
class PlantedAppPath {
public:
    PlantedAppPath(const std::wstring& exe, const std::filesystem::path& program, HKEY root = HKEY_CURRENT_USER)
        : root_(root), key_(L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + exe) {
        const std::wstring value = program.wstring();
        set_ = RegSetKeyValueW(root_, key_.c_str(), nullptr, REG_SZ, value.c_str(),
                               static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }
    ~PlantedAppPath() { RegDeleteTreeW(root_, key_.c_str()); }
    bool set() const { return set_; }

private:
    HKEY root_;
    std::wstring key_;
    bool set_ = false;
};

bool machine_app_path(const std::wstring& exe) {
    const std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + exe;
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    RegCloseKey(opened);
    return true;
}

// The text the settings program's log files gained since `sizes` was taken.
std::map<std::filesystem::path, std::uintmax_t> log_sizes(const std::filesystem::path& folder) {
    std::map<std::filesystem::path, std::uintmax_t> sizes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file(error)) sizes[entry.path()] = entry.file_size(error);
    return sizes;
}
std::string log_text_since(const std::filesystem::path& folder,
                           const std::map<std::filesystem::path, std::uintmax_t>& sizes) {
    std::string added;
    for (const auto& [file, size] : log_sizes(folder)) {
        auto before = sizes.find(file);
        std::uintmax_t from = before == sizes.end() ? 0 : before->second;
        auto text = read_file_bytes(file);
        if (text && text->size() > from) added += text->substr(from);
    }
    return added;
}

void end_processes_named(const wchar_t* image) {
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    if (!snapshot || !Process32FirstW(snapshot.get(), &entry)) return;
    do {
        if (_wcsicmp(entry.szExeFile, image) != 0) continue;
        UniqueHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID));
        if (process) TerminateProcess(process.get(), 97);
    } while (Process32NextW(snapshot.get(), &entry));
}

// The kept port file's text and time; none when it is missing.
std::optional<std::pair<std::string, std::filesystem::file_time_type>> port_file_state() {
    wchar_t local[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH) == 0) return std::nullopt;
    const std::filesystem::path file = std::filesystem::path(local) / L"Veilmark" / L"webview" / L"port";
    std::error_code error;
    const auto time = std::filesystem::last_write_time(file, error);
    if (error) return std::nullopt;
    return std::pair{read_file_bytes(file).value_or(""), time};
}

// The first line of the box text an elevated settings program shows, in the
// language it chooses (the user's).
std::wstring elevated_box_line() {
    resolve_language("");
    const std::string text(settings_elevated_text(current_language()));
    return string_to_wide(text.substr(0, text.find('\n')));
}

// Plays the desktop shell with the limited token while it lives.
struct LimitedShell {
    Child helper = start_elevated("limited_launch",
                                  L"\"" + veilmark::testing::program_path("shell_window_helper").wstring() + L"\"");
    ~LimitedShell() {
        TerminateProcess(helper.process.get(), 0);
        WaitForSingleObject(helper.process.get(), 10000);
        veilmark::testing::poll_until([] { return GetShellWindow() == nullptr; }, 10s, 50ms);
    }
    bool ready() {
        return veilmark::testing::poll_until([] { return GetShellWindow() != nullptr; }, 20s, 50ms);
    }
};

// Under Wine every process starts with a full (elevated) token. Started so,
// the settings program serves no page: it finds no shell whose level it
// could take (Wine has no shell window), so it shows why in a box and ends
// with 1, before it reads or writes anything of the user's: not the test
// mode's variables and URL file, not VEILMARK_BROWSER, not the per-user App
// Paths entries, not even a machine-wide browser; no port file, no log.
TEST(SettingsEndToEnd, ElevatedStartTakesNothingTheUserPlanted) {
    ASSERT_FALSE(machine_app_path(L"msedge.exe") || machine_app_path(L"chrome.exe"))
        << "the prefix registers a browser machine-wide; this test plants its own";
    ASSERT_EQ(GetShellWindow(), nullptr) << "a shell window is left from elsewhere";
    veilmark::testing::TempDir temp;
    const auto url_file = temp.path() / "url.txt";
    const auto marker = temp.path() / "marker.txt";
    const auto stand_in = veilmark::testing::program_path("settings_key_capture_browser_helper");
    SetEnvironmentVariableW(L"VEILMARK_SHELL", L"headless");
    SetEnvironmentVariableW(L"VEILMARK_SHELL_URL_FILE", url_file.wstring().c_str());
    SetEnvironmentVariableW(L"VEILMARK_BROWSER", stand_in.wstring().c_str());
    // The stand-in writes the address it is given here when it runs.
    SetEnvironmentVariableW(L"KEYCAP_BROWSER_URL_FILE", marker.wstring().c_str());
    PlantedAppPath edge(L"msedge.exe", stand_in);
    PlantedAppPath chrome(L"chrome.exe", stand_in);
    PlantedAppPath machine_edge(L"msedge.exe", stand_in, HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(edge.set() && chrome.set() && machine_edge.set());

    const std::filesystem::path logs = data_dir_path() / "logs";
    const auto sizes = log_sizes(logs);
    const auto port_before = port_file_state();
    Child config = start_elevated("veilmark-config", L"about");
    HWND box = veilmark::testing::wait_for_message_box(config.pid, 30s);
    std::wstring text = box ? veilmark::testing::message_box_text(box) : L"";
    if (box) veilmark::testing::close_message_box(box);
    const DWORD code = config.wait_exit(30s);
    std::this_thread::sleep_for(500ms);  // a stand-in started last would have announced by now
    const bool marker_written = std::filesystem::exists(marker);
    end_processes_named(L"settings_key_capture_browser_helper.exe");
    for (const wchar_t* name : {L"VEILMARK_SHELL", L"VEILMARK_SHELL_URL_FILE", L"VEILMARK_BROWSER",
                                L"KEYCAP_BROWSER_URL_FILE"})
        SetEnvironmentVariableW(name, nullptr);

    ASSERT_TRUE(box) << "no box told the user why";
    EXPECT_NE(text.find(L"Veilmark"), std::wstring::npos) << "the program's own title";
    EXPECT_NE(text.find(elevated_box_line()), std::wstring::npos);
    EXPECT_EQ(code, 1u) << "it ends with a failure";
    EXPECT_FALSE(marker_written) << "a browser ran elevated";
    EXPECT_FALSE(std::filesystem::exists(url_file)) << "the launch token reached a file the user chose";
    EXPECT_EQ(port_file_state(), port_before) << "the port file was written";
    EXPECT_EQ(log_text_since(logs, sizes), "") << "the user's log folder was written";
}

// Elevated with a shell of the user's level, the settings program starts
// itself again with the shell's token, suspended; Wine ignores the token, so
// the new process is still elevated and is ended before it runs, and the
// box tells the user. A start that carries the marker never tries again.
TEST(SettingsEndToEnd, AnElevatedStartEndsItsStillElevatedSecondStart) {
    LimitedShell shell;
    ASSERT_TRUE(shell.ready()) << "the helper set no shell window";
    const auto port_before = port_file_state();
    for (const std::wstring arguments : {L"restore", L"--user-level-start restore"}) {
        SCOPED_TRACE(wide_to_string(arguments));
        Child config = start_elevated("veilmark-config", arguments);
        HWND box = veilmark::testing::wait_for_message_box(config.pid, 30s);
        ASSERT_TRUE(box) << "no box told the user why";
        const std::wstring text = veilmark::testing::message_box_text(box);
        EXPECT_NE(text.find(elevated_box_line()), std::wstring::npos);
        // Nothing of the program runs on: neither a second copy nor a page.
        EXPECT_EQ(testing::started_by(config.pid, L"veilmark-config.exe", 0ms), 0u);
        veilmark::testing::close_message_box(box);
        EXPECT_EQ(config.wait_exit(30s), 1u);
    }
    EXPECT_EQ(port_file_state(), port_before) << "the port file was written";
}

// The marker of a start at the user's level is no argument of the page's:
// a program not elevated that carries it serves as usual, its page argument
// passed through.
TEST(SettingsEndToEnd, AStartAtTheUserLevelServesItsPage) {
    testing::ConfigSession session(L"--user-level-start restore");
    ASSERT_TRUE(session.ready()) << session.failure();
    EXPECT_EQ(session.ok("startup_action"), std::optional<std::string>("\"restore\""));
}

}  // namespace
}  // namespace veilmark::config
