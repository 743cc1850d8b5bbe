// Logs, folders, links and regular-expression breadth through the real
// bridge of veilmark-config.exe under Wine: the log folder is created and
// handed to the shell, a link outside the allowed kinds is refused, the
// current run's log is read from what a real Veilmark.exe wrote, and the
// breadth counts come back as the page reads them.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/config_session.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/common/json.hpp"
#include "veilmark/core/ipc/pipe_client.hpp"
#include "veilmark/core/log/log.hpp"
#include "veilmark/core/texts/texts.hpp"
#include "veilmark/testing/poll.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark::config {
namespace {

using namespace std::chrono_literals;
using veilmark::testing::poll_until;

// The files of the build's bin/ folder (the programs' portable data folder)
// that this test changes, put back as they were at destruction.
class DataFolderGuard {
public:
    explicit DataFolderGuard(std::filesystem::path bin) : bin_(std::move(bin)) {
        for (const char* name : {"config.json", "stats.json", "recovery.json"}) remember(bin_ / name);
        logs_existed_ = std::filesystem::is_directory(logs());
        if (logs_existed_) {
            for (const auto& entry : std::filesystem::directory_iterator(logs())) remember(entry.path());
        }
    }
    ~DataFolderGuard() {
        for (const char* name : {"config.json", "stats.json", "recovery.json"}) {
            std::error_code ignored;
            if (!saved_.contains(bin_ / name)) std::filesystem::remove(bin_ / name, ignored);
        }
        std::error_code ignored;
        if (!logs_existed_) {
            std::filesystem::remove_all(logs(), ignored);
        } else {
            std::filesystem::create_directories(logs(), ignored);
            for (const auto& entry : std::filesystem::directory_iterator(logs(), ignored)) {
                if (!saved_.contains(entry.path())) std::filesystem::remove_all(entry.path(), ignored);
            }
        }
        for (const auto& [path, content] : saved_) (void)write_file_flushed(path, content);
    }
    DataFolderGuard(const DataFolderGuard&) = delete;
    DataFolderGuard& operator=(const DataFolderGuard&) = delete;

    [[nodiscard]] std::filesystem::path logs() const { return bin_ / "logs"; }

private:
    void remember(const std::filesystem::path& path) {
        if (auto bytes = read_file_bytes(path)) saved_[path] = std::move(*bytes);
    }

    std::filesystem::path bin_;
    bool logs_existed_ = false;
    std::map<std::filesystem::path, std::string> saved_;
};

// The programs started from here get NUL as their standard handles: a shell
// window they open (Wine's explorer for a folder) then holds no pipe of the
// test runner.
class QuietChildren {
public:
    QuietChildren() {
        SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
        nul_ = UniqueHandle(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        &inherit, OPEN_EXISTING, 0, nullptr));
        for (DWORD which : kStd) {
            saved_.push_back(GetStdHandle(which));
            SetStdHandle(which, nul_.get());
        }
    }
    ~QuietChildren() {
        for (std::size_t i = 0; i < saved_.size(); ++i) SetStdHandle(kStd[i], saved_[i]);
    }

private:
    static constexpr DWORD kStd[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    UniqueHandle nul_;
    std::vector<HANDLE> saved_;
};

std::set<HWND> top_windows(bool visible_only) {
    struct Search {
        bool visible_only;
        std::set<HWND> found;
    } search{visible_only, {}};
    EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            auto& search = *reinterpret_cast<Search*>(context);
            if (!search.visible_only || IsWindowVisible(window)) search.found.insert(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::set<HWND> visible_top_windows() { return top_windows(true); }

bool is_explorer(DWORD pid) {
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return false;
    wchar_t image[1024];
    DWORD size = 1024;
    if (!QueryFullProcessImageNameW(process.get(), 0, image, &size)) return false;
    std::wstring name(image, size);
    for (auto& c : name) c = static_cast<wchar_t>(towlower(c));
    return name.ends_with(L"\\explorer.exe");
}

DWORD window_pid(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return pid;
}

// What was on the desktop before a command that may open a file manager.
struct DesktopBefore {
    std::set<HWND> windows = visible_top_windows();
    // The shell's own processes (the desktop, its tray): a window of theirs
    // that shows meanwhile, such as Wine's tray window once some program
    // adds an icon, is theirs to keep.
    std::set<DWORD> explorers = [] {
        std::set<DWORD> pids;
        for (HWND window : top_windows(false))
            if (const DWORD pid = window_pid(window); is_explorer(pid)) pids.insert(pid);
        return pids;
    }();

    bool opened_file_manager(HWND window) const {
        if (windows.contains(window)) return false;
        const DWORD pid = window_pid(window);
        return !explorers.contains(pid) && is_explorer(pid);
    }
};

// Closes the file-manager windows that appeared since `before`, so that no
// window is left on the shared desktop for the next test.
std::wstring class_of(HWND window) {
    wchar_t name[128] = {};
    GetClassNameW(window, name, 128);
    return name;
}

// Returns the class names of the windows it closed.
std::vector<std::wstring> close_new_file_manager_windows(const DesktopBefore& before) {
    // The shell starts the file manager asynchronously: give it a moment to
    // show its window, then close what came.
    (void)poll_until(
        [&] {
            for (HWND window : visible_top_windows())
                if (before.opened_file_manager(window)) return true;
            return false;
        },
        5s, 100ms);
    std::vector<std::wstring> closed;
    for (HWND window : visible_top_windows()) {
        if (before.opened_file_manager(window) && PostMessageW(window, WM_CLOSE, 0, 0))
            closed.push_back(class_of(window));
    }
    return closed;
}

std::string json_text(std::string_view text) { return json::write_compact(json::Value(text)); }

// The ok value of a reply as a string, when it is one.
std::optional<std::string> ok_string(testing::ConfigSession& session, const std::string& command) {
    auto value = session.ok(command);
    if (!value) return std::nullopt;
    auto parsed = json::parse(*value);
    if (!parsed || !parsed->is_string()) return std::nullopt;
    return parsed->as_string();
}

std::string log_name_of(const SYSTEMTIME& day) {
    char name[40];
    std::snprintf(name, sizeof name, "Veilmark-%04u-%02u-%02u.log", day.wYear, day.wMonth, day.wDay);
    return name;
}

std::string date_of(const SYSTEMTIME& day) {
    char text[16];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", day.wYear, day.wMonth, day.wDay);
    return text;
}

SYSTEMTIME day_before(const SYSTEMTIME& day) {
    FILETIME file{};
    SystemTimeToFileTime(&day, &file);
    ULARGE_INTEGER value{{file.dwLowDateTime, file.dwHighDateTime}};
    value.QuadPart -= 24ull * 3600 * 10'000'000;
    file = {value.LowPart, value.HighPart};
    SYSTEMTIME earlier{};
    FileTimeToSystemTime(&file, &earlier);
    return earlier;
}

std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(MaintenanceEndToEnd, FoldersLinksSessionLogAndBreadthThroughTheBridge) {
    DataFolderGuard guard(veilmark::testing::executable_dir());
    // A configuration of this version: core then starts no settings program.
    ASSERT_TRUE(write_file_flushed(veilmark::testing::executable_dir() / "config.json", R"({"app_version":"3.2.0"})"));
    std::error_code ignored;
    std::filesystem::remove_all(guard.logs(), ignored);

    std::optional<testing::ConfigSession> session_slot;
    {
        QuietChildren quiet;
        session_slot.emplace();
    }
    testing::ConfigSession& session = *session_slot;
    ASSERT_TRUE(session.ready()) << session.failure();

    // open_log_dir: the folder exists afterwards; the shell may or may not
    // have a file manager to show it.
    std::filesystem::remove_all(guard.logs(), ignored);
    const DesktopBefore before;
    const std::string opened = session.call("open_log_dir");
    const std::vector<std::wstring> closed = close_new_file_manager_windows(before);
    const bool opened_ok = opened.ends_with(",\"ok\":null}");
    const bool shell_refused = opened.find(",\"err\":\"打开失败（ShellExecute 返回 ") != std::string::npos;
    EXPECT_TRUE(opened_ok || shell_refused) << opened;
    std::wstring classes;
    for (const std::wstring& name : closed) classes += L" " + name;
    std::printf("open_log_dir answered %s; file manager windows closed: %zu (%ls )\n", opened.c_str(), closed.size(),
                classes.c_str());
    EXPECT_TRUE(std::filesystem::is_directory(guard.logs()));

    // open_external refuses other links with the "only https, mailto and
    // ms-settings" text, in whichever language the program runs.
    std::set<std::string> refusals;
    for (UiLanguage language : {UiLanguage::ZhCN, UiLanguage::En, UiLanguage::ZhTW})
        refusals.insert(json_text(text_in(language, text_id::link_not_allowed)));
    for (const char* url : {R"("http://example.com")", R"("HTTPS://example.com")", R"(" https://example.com")",
                            R"("https://example.com/\" --x")", R"("https://example.com/\r\nx")"}) {
        auto refused = session.err("open_external", std::string(R"({"url":)") + url + "}");
        ASSERT_TRUE(refused) << url;
        EXPECT_TRUE(refusals.contains(*refused)) << url << " -> " << *refused;
    }

    // regex_breadth as the page reads it.
    EXPECT_EQ(session.ok("regex_breadth", R"({"patterns":["", "(", "(?i)\\.exe", "^C:", "Program"]})"),
              "[200,null,60,34,17]");
    EXPECT_EQ(session.ok("regex_breadth", R"({"patterns":[]})"), "[]");

    // current_session_log: the lines from the start line of the real core's
    // run on, not those of earlier runs in today's or yesterday's file.
    SYSTEMTIME today{};
    GetLocalTime(&today);
    const SYSTEMTIME yesterday = day_before(today);
    ASSERT_TRUE(write_file_flushed(guard.logs() / log_name_of(yesterday),
                                   date_of(yesterday) + " 10:00:00 [START] 昨天的运行\n"));
    ASSERT_TRUE(write_file_flushed(guard.logs() / log_name_of(today),
                                   date_of(today) + " 00:00:00 [START] 今天较早的运行\n" + date_of(today) +
                                       " 00:00:01 [INFO] 较早的行\n"));
    EXPECT_EQ(ok_string(session, "current_session_log"),
              date_of(today) + " 00:00:00 [START] 今天较早的运行\n" + date_of(today) + " 00:00:01 [INFO] 较早的行\n");

    auto core_running = [&](bool wanted) {
        return poll_until(
            [&] {
                auto status = session.ok("core_status");
                return status && status->find(wanted ? "\"running\":true" : "\"running\":false") != std::string::npos;
            },
            30s, 200ms);
    };
    ASSERT_TRUE(core_running(false)) << "no core at the start";
    EXPECT_EQ(session.ok("start_core", R"({"elevated":false})"), "true");
    EXPECT_TRUE(core_running(true));
    EXPECT_EQ(session.ok("quit_core"), "null");
    EXPECT_TRUE(core_running(false));
    (void)ipc_notify(Command(Command::Quit{}));  // leave no core behind, whatever happened above

    std::string log;
    EXPECT_TRUE(poll_until(
        [&] {
            log = ok_string(session, "current_session_log").value_or("");
            return log.find("核心正常退出") != std::string::npos;
        },
        20s, 200ms))
        << log;
    EXPECT_TRUE(log.starts_with(date_of(today) + " ")) << log;
    EXPECT_NE(log.substr(0, log.find('\n')).find("[START] 核心启动"), std::string::npos) << log;
    EXPECT_EQ(occurrences(log, "[START]"), 1u) << log;
    EXPECT_EQ(log.find("较早"), std::string::npos) << log;
    EXPECT_EQ(log.find("昨天"), std::string::npos) << log;
}

}  // namespace
}  // namespace veilmark::config
