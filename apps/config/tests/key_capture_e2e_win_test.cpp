// Key capture, key labels and hotkey checks through the real bridge of
// veilmark-config.exe under Wine: a hotkey held by this test process is
// reported taken and free again with nothing left registered; key_labels
// matches the layout; a capture takes keys sent with SendInput only while
// the settings window (here a stand-in browser) is in front, swallows them
// and ends on focus loss with "key-capture-stopped"; the log gets counts,
// never keys.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "commands/key_capture_keys.hpp"
#include "tests/support/config_session.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/common/json.hpp"
#include "veilmark/core/platform/win32.hpp"
#include "veilmark/testing/poll.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark::config {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::ConfigSession;
using veilmark::testing::poll_until;

constexpr WORD kLCtrl = VK_LCONTROL, kF7 = VK_F7, kOem1 = VK_OEM_1, kOemClear = VK_OEM_CLEAR;
constexpr wchar_t kBrowserWindowClass[] = L"KeycapTestBrowserWindow";

std::string read_all(const std::filesystem::path& file) { return read_file_bytes(file).value_or(""); }

// Today's log file of the build's data folder.
std::filesystem::path todays_log() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char name[40];
    std::snprintf(name, sizeof(name), "Veilmark-%04u-%02u-%02u.log", now.wYear, now.wMonth, now.wDay);
    return veilmark::testing::executable_dir() / "logs" / name;
}

// The log lines written since it was made.
class LogTail {
public:
    LogTail() : from_(read_all(todays_log()).size()) {}
    std::string text() const {
        std::string all = read_all(todays_log());
        return all.size() > from_ ? all.substr(from_) : std::string();
    }

private:
    std::size_t from_;
};

// config.json of the build's data folder at debug level, restored at the end.
class DebugLevelConfig {
public:
    DebugLevelConfig() : file_(veilmark::testing::executable_dir() / "config.json") {
        std::error_code error;
        existed_ = std::filesystem::exists(file_, error);
        if (existed_) original_ = read_all(file_);
        std::ofstream(file_, std::ios::binary | std::ios::trunc) << R"({"setting":{"log_level":"debug"}})";
    }
    ~DebugLevelConfig() {
        std::error_code error;
        if (existed_)
            std::ofstream(file_, std::ios::binary | std::ios::trunc) << original_;
        else
            std::filesystem::remove(file_, error);
    }

private:
    std::filesystem::path file_;
    bool existed_ = false;
    std::string original_;
};

void send_key(WORD vk, bool down) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    ASSERT_EQ(SendInput(1, &input, sizeof(input)), 1u);
}

// The stand-in browser's window and the key messages that reached it.
HWND browser_window() { return FindWindowW(kBrowserWindowClass, nullptr); }
LONG keys_reaching(HWND window) {
    DWORD_PTR count = 0;
    SendMessageTimeoutW(window, WM_APP + 1, 0, 0, SMTO_ABORTIFHUNG, 5000, &count);
    return static_cast<LONG>(count);
}
bool in_front(HWND window) {
    if (GetForegroundWindow() == window) return true;
    SetForegroundWindow(window);
    return false;
}

std::string capture_event(const std::string& modifiers, const std::string& keys, bool down, bool unsupported = false) {
    return R"({"event":"key-capture","payload":{"modifiers":")" + modifiers + R"(","keys":[)" + keys +
           R"(],"down":)" + (down ? "true" : "false") + R"(,"unsupported":)" + (unsupported ? "true" : "false") + "}}";
}

std::size_t count_of(const std::string& text, const std::string& fragment) {
    std::size_t n = 0;
    for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
    return n;
}

// veilmark-config.exe with the stand-in browser as its settings window
// (VEILMARK_BROWSER); the browser's window is closed after the program.
struct BrowserSession {
    struct CloseBrowserWindow {
        ~CloseBrowserWindow() {
            if (HWND window = browser_window()) PostMessageW(window, WM_CLOSE, 0, 0);
        }
    } close_browser_window;
    ConfigSession session{ConfigSession::Options{
        .browser = veilmark::testing::program_path("settings_key_capture_browser_helper"),
        .browser_url_file_variable = L"KEYCAP_BROWSER_URL_FILE"}};
};

TEST(KeyCaptureEndToEnd, HotkeyTakenAndKeyLabels) {
    ConfigSession session;
    ASSERT_TRUE(session.ready()) << session.failure();

    // A combination this process holds is taken; once released it is free,
    // and the check left nothing registered.
    ASSERT_TRUE(RegisterHotKey(nullptr, 7, MOD_CONTROL | MOD_ALT, VK_F9));
    EXPECT_EQ(session.ok("hotkey_taken", R"({"combo":"Ctrl+Alt+F9"})"), "true");
    EXPECT_EQ(session.ok("hotkey_taken", R"({"combo":" alt + ctrl + f9 "})"), "true");
    EXPECT_EQ(session.ok("hotkey_taken", R"({"combo":"Ctrl+Alt+F9+F10"})"), "false");  // never probed
    EXPECT_EQ(session.ok("hotkey_taken", R"({"combo":"Ctrl+Alt"})"), "false");
    ASSERT_TRUE(UnregisterHotKey(nullptr, 7));
    EXPECT_EQ(session.ok("hotkey_taken", R"({"combo":"Ctrl+Alt+F9"})"), "false");
    ASSERT_TRUE(RegisterHotKey(nullptr, 7, MOD_CONTROL | MOD_ALT, VK_F9)) << "the check left its registration behind";
    UnregisterHotKey(nullptr, 7);
    EXPECT_TRUE(session.err("hotkey_taken", R"({"combo":5})")) << "a combo that is no text is refused";

    // key_labels: what this desktop's layout names each of the 29 keys,
    // without the keys it names as the program does.
    auto answer = session.ok("key_labels");
    ASSERT_TRUE(answer);
    auto labels = json::parse(*answer);
    ASSERT_TRUE(labels && labels->is_object()) << *answer;
    std::map<std::string, std::string> expected, got;
    for (std::uint16_t vk : layout_label_keys()) {
        UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
        wchar_t buffer[64] = {};
        int length = scan == 0 ? 0 : GetKeyNameTextW(static_cast<LONG>(scan << 16), buffer, 64);
        std::string name(*key_label(vk));
        std::string label = length > 0 ? wide_to_string(std::wstring_view(buffer, length)) : std::string();
        if (!label.empty() && label != name) expected[name] = label;
    }
    for (const json::Member& member : labels->as_object()) {
        ASSERT_TRUE(member.value.is_string());
        EXPECT_NE(member.key, member.value.as_string()) << "a label equal to its name is left out";
        got[member.key] = member.value.as_string();
    }
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(got.empty()) << "this layout names the keypad keys";
    std::printf("FIGURES key_labels gave %zu of 29 keys\n", got.size());
}

// Without a settings window of its own (test mode) the program counts
// itself as the settings window's process: keys for another window pass
// untouched, and the stop says so in the log.
TEST(KeyCaptureEndToEnd, KeysForAnotherProgramPass) {
    LogTail log;
    ConfigSession session;
    ASSERT_TRUE(session.ready()) << session.failure();
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    std::wstring helper = veilmark::testing::program_path("settings_key_capture_browser_helper").wstring();
    ASSERT_TRUE(CreateProcessW(helper.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    CloseHandle(info.hThread);
    Child window_owner{UniqueHandle(info.hProcess), info.dwProcessId};
    HWND window = nullptr;
    ASSERT_TRUE(poll_until([&] { return (window = browser_window()) != nullptr && in_front(window); }, 20s));

    EXPECT_EQ(session.ok("start_key_capture"), "null");
    EXPECT_EQ(session.ok("start_key_capture"), "null") << "a second start keeps the running capture";
    const LONG before = keys_reaching(window);
    send_key(kF7, true);
    send_key(kF7, false);
    send_key(kOem1, true);
    send_key(kOem1, false);
    EXPECT_TRUE(poll_until([&] { return keys_reaching(window) == before + 4; }, 10s)) << keys_reaching(window);
    EXPECT_EQ(session.ok("stop_key_capture"), "true");
    EXPECT_EQ(session.ok("stop_key_capture"), "false");
    EXPECT_EQ(session.events().text().find("\"key-capture\""), std::string::npos);

    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(window_owner.wait_exit(10s), 0u);
    const std::string lines = log.text();
    EXPECT_NE(lines.find("本次录制期间键盘钩子收到 4 次按键，但每次都判定本程序不在前台，按键全部放行；录制因此收不到任何"
                         "按键（前台窗口 PID=" +
                         std::to_string(info.dwProcessId) + "）"),
              std::string::npos)
        << lines;
}

// The real case: the settings window belongs to the browser the program
// started. Keys sent while it is in front become "key-capture" events and
// never reach it; losing the focus ends the capture.
TEST(KeyCaptureEndToEnd, CaptureInTheBrowsersWindow) {
    DebugLevelConfig debug_level;
    LogTail log;
    BrowserSession browser;
    ConfigSession& session = browser.session;
    ASSERT_TRUE(session.ready()) << session.failure();
    HWND window = nullptr;
    ASSERT_TRUE(poll_until([&] { return (window = browser_window()) != nullptr && in_front(window); }, 20s));

    EXPECT_EQ(session.call("start_key_capture"), R"({"id":1,"ok":null})");
    EXPECT_EQ(session.window("focus_changed", R"({"focused":true})"), R"({"id":2,"ok":null})");
    const LONG before = keys_reaching(window);
    const std::size_t from = session.events().text().size();
    send_key(kLCtrl, true);
    send_key(kF7, true);
    send_key(kF7, true);  // auto-repeat: nothing new for the page
    send_key(kF7, false);
    send_key(kOem1, true);
    send_key(kOem1, false);
    send_key(kLCtrl, false);
    send_key(kOemClear, true);
    send_key(kOemClear, false);
    const std::vector<std::string> expected = {
        capture_event("Ctrl", "", true),         capture_event("Ctrl", R"("F7")", true),
        capture_event("Ctrl", "", false),        capture_event("Ctrl", R"("OEM_1")", true),
        capture_event("Ctrl", "", false),        capture_event("", "", false),
        capture_event("", "", true, true),       capture_event("", "", false),
    };
    std::size_t at = from;
    for (const std::string& event : expected) {
        at = session.events().wait_for(event, at);
        ASSERT_NE(at, std::string::npos) << "missing " << event << "\nin " << session.events().text().substr(from);
        ++at;
    }
    EXPECT_EQ(count_of(session.events().text().substr(from), "\"event\":\"key-capture\""), expected.size());
    EXPECT_EQ(keys_reaching(window), before) << "captured keys are swallowed";

    // Focus loss stops the capture once; the keyboard is free again.
    EXPECT_EQ(session.window("focus_changed", R"({"focused":false})"), R"({"id":3,"ok":null})");
    EXPECT_NE(session.events().wait_for("\"event\":\"key-capture-stopped\",\"payload\":null", from), std::string::npos);
    EXPECT_EQ(session.call("stop_key_capture"), R"({"id":4,"ok":false})");
    EXPECT_EQ(session.window("focus_changed", R"({"focused":false})"), R"({"id":5,"ok":null})");
    EXPECT_EQ(count_of(session.events().text(), "key-capture-stopped"), 1u);
    ASSERT_TRUE(poll_until([&] { return in_front(window); }, 10s));
    send_key(kF7, true);
    send_key(kF7, false);
    EXPECT_TRUE(poll_until([&] { return keys_reaching(window) == before + 2; }, 10s)) << keys_reaching(window);

    // The stop by the command after a fresh start.
    EXPECT_EQ(session.call("start_key_capture"), R"({"id":6,"ok":null})");
    EXPECT_EQ(session.call("stop_key_capture"), R"({"id":7,"ok":true})");
    EXPECT_EQ(count_of(session.events().text(), "key-capture-stopped"), 1u) << "the command's stop sends no event";

    // The log has the counts, never the keys.
    const std::string lines = log.text();
    EXPECT_NE(lines.find("次按键，其中 0 次因本程序不在前台而放行"), std::string::npos) << lines;
    for (const char* key_text : {"F7", "OEM_1", "modifiers", "\"keys\""})
        EXPECT_EQ(lines.find(key_text), std::string::npos) << key_text << " in\n" << lines;
}

}  // namespace
}  // namespace veilmark::config
