// The window commands end to end under Wine: veilmark-config.exe in its
// headless mode, driven through its bridge, against a helper program's real
// windows and heartbeat, with and without the real Veilmark.exe. Both
// programs keep their data in the build's bin folder; what the tests create
// there is removed at the end.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <wincodec.h>

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core_process.hpp"
#include "tests/support/config_session.hpp"
#include "veilmark/common/json.hpp"
#include "veilmark/core/ipc/pipe_client.hpp"
#include "veilmark/core/shell/icons.hpp"
#include "veilmark/core/targets/system_processes.hpp"
#include "veilmark/core/targets/window_enumeration.hpp"
#include "veilmark/testing/poll.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark::config {
namespace {

using namespace std::chrono_literals;
using veilmark::testing::BusyWindows;
using veilmark::testing::poll_until;

std::filesystem::path bin_file(std::string_view name) { return veilmark::testing::executable_dir() / name; }

// What the tests may create in bin: removed again at the end, or put back
// as it was.
class BinFilesGuard {
public:
    BinFilesGuard() {
        for (const char* name : kNames) {
            const auto path = bin_file(name);
            Entry entry{path, std::filesystem::exists(path), {}};
            if (entry.existed && std::filesystem::is_regular_file(path)) {
                std::ifstream in(path, std::ios::binary);
                entry.content.assign(std::istreambuf_iterator<char>(in), {});
            }
            entries_.push_back(std::move(entry));
        }
    }
    ~BinFilesGuard() {
        std::error_code ignored;
        for (const Entry& entry : entries_) {
            if (!entry.existed)
                std::filesystem::remove_all(entry.path, ignored);
            else if (std::filesystem::is_regular_file(entry.path, ignored))
                std::ofstream(entry.path, std::ios::binary) << entry.content;
        }
    }

private:
    static constexpr std::array kNames = {"config.json",     "config.json.tmp", "recovery.json", "recovery.json.tmp",
                                          "stats.json",      "stats.json.tmp",  "logs",          "pssuspend64.exe",
                                          "args.txt",        "mode.txt"};
    struct Entry {
        std::filesystem::path path;
        bool existed = false;
        std::string content;
    };
    std::vector<Entry> entries_;
};

// Reads a file that core may replace at any moment: opened with every
// sharing mode, so that core's rename over it never fails because of us.
std::string shared_read(const std::filesystem::path& path) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return {};
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
    return text;
}

std::string handle_text(HWND window) { return std::to_string(window_handle_value(window)); }

// The parsed ok value of a call, or none.
std::optional<json::Value> ok_value(testing::ConfigSession& session, const std::string& command,
                                    const std::string& args = "") {
    auto text = session.ok(command, args);
    if (!text) return std::nullopt;
    auto value = json::parse(*text);
    if (!value) return std::nullopt;
    return *value;
}

// The error text of a call, or none when it did not fail.
std::optional<std::string> err_text(testing::ConfigSession& session, const std::string& command,
                                    const std::string& args = "") {
    auto text = session.err(command, args);
    if (!text) return std::nullopt;
    auto value = json::parse(*text);
    if (!value || !value->is_string()) return std::nullopt;
    return value->as_string();
}

// The entry of the window in list_windows, or none.
std::optional<json::Value> listed(testing::ConfigSession& session, HWND window) {
    auto list = ok_value(session, "list_windows");
    if (!list || !list->is_array()) return std::nullopt;
    for (const json::Value& entry : list->as_array()) {
        const json::Value* hwnd = entry.find("hwnd");
        if (hwnd && json::write_compact(*hwnd) == handle_text(window)) return entry;
    }
    return std::nullopt;
}

bool core_running(testing::ConfigSession& session) {
    auto status = session.ok("core_status");
    return status && status->find("\"running\":true") != std::string::npos;
}

std::string core_hidden(testing::ConfigSession& session) {
    auto status = session.ok("core_status");
    if (!status) return "?";
    return status->find("\"hidden\":true") != std::string::npos ? "hidden" : "shown";
}

// The failure text in any of the three languages.
bool is_failure_text(const std::string& text, bool freeze, int failed, int total) {
    const std::string f = std::to_string(failed), t = std::to_string(total);
    const std::string texts[] = {
        f + "/" + t + (freeze ? " 个进程冻结失败" : " 个进程解冻失败"),
        (freeze ? "Failed to freeze " : "Failed to resume ") + f + " of " + t + " processes",
        f + "/" + t + (freeze ? " 個程序凍結失敗" : " 個程序解除凍結失敗"),
    };
    return std::ranges::find(texts, text) != std::end(texts);
}

std::vector<std::uint8_t> base64_decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::vector<std::uint8_t> bytes;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        const int v = value(c);
        if (v < 0) return {};
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<std::uint8_t>(bits >> count));
        }
    }
    return bytes;
}

template <typename T>
struct ComPtr {
    T* p = nullptr;
    ~ComPtr() {
        if (p) p->Release();
    }
    T** out() { return &p; }
    T* operator->() const { return p; }
};

// The PNG file decoded by the system's imaging component, as RGBA rows.
std::optional<RgbaImage> decode_with_wic(const std::vector<std::uint8_t>& png) {
    ComPtr<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(factory.out()))))
        return std::nullopt;
    ComPtr<IStream> stream;
    stream.p = SHCreateMemStream(png.data(), static_cast<UINT>(png.size()));
    if (!stream.p) return std::nullopt;
    ComPtr<IWICBitmapDecoder> decoder;
    if (FAILED(factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand, decoder.out())))
        return std::nullopt;
    ComPtr<IWICBitmapFrameDecode> frame;
    if (FAILED(decoder->GetFrame(0, frame.out()))) return std::nullopt;
    ComPtr<IWICFormatConverter> converter;
    if (FAILED(factory->CreateFormatConverter(converter.out()))) return std::nullopt;
    if (FAILED(converter->Initialize(frame.p, GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom)))
        return std::nullopt;
    UINT width = 0, height = 0;
    if (FAILED(converter->GetSize(&width, &height))) return std::nullopt;
    RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    if (FAILED(converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(image.pixels.size()), image.pixels.data())))
        return std::nullopt;
    return image;
}

// The shell icon of the file as this process reads it.
std::optional<RgbaImage> own_icon_read(const std::string& path) {
    SHFILEINFOW info{};
    const std::wstring wide = string_to_wide(path);
    if (SHGetFileInfoW(wide.c_str(), 0, &info, sizeof(info), SHGFI_ICON) == 0 || !info.hIcon) return std::nullopt;
    UniqueIcon icon = UniqueIcon::owned(info.hIcon);
    return read_icon_pixels(icon.get());
}

class WindowCommandsEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        guard_ = new BinFilesGuard();
        // A known version, so that core does not start the settings program
        // as after an update.
        if (!std::filesystem::exists(bin_file("config.json")))
            std::ofstream(bin_file("config.json")) << R"({"version":"v3.0.0.0","app_version":"3.2.0"})";
        session_ = new testing::ConfigSession();
    }
    static void TearDownTestSuite() {
        // Whatever happened, leave no core behind.
        if (session_ && session_->ready()) (void)session_->call("quit_core");
        (void)ipc_notify(Command(Command::Quit{}));
        poll_until([] { return !WaitNamedPipeW(L"\\\\.\\pipe\\veilmark", 0) && GetLastError() == ERROR_FILE_NOT_FOUND; },
                   20s, 100ms);
        delete session_;
        session_ = nullptr;
        delete guard_;
        guard_ = nullptr;
        CoUninitialize();
    }
    void SetUp() override { ASSERT_TRUE(session_->ready()) << session_->failure(); }

    testing::ConfigSession& session() { return *session_; }

    static inline BinFilesGuard* guard_ = nullptr;
    static inline testing::ConfigSession* session_ = nullptr;
};

TEST_F(WindowCommandsEndToEnd, ListsTheHelpersWindowWithItsIcon) {
    BusyWindows busy(L"Veilmark Window List", 1);
    ASSERT_TRUE(busy.ready());
    HWND window = busy.windows()[0];

    std::optional<json::Value> entry;
    ASSERT_TRUE(poll_until([&] { return (entry = listed(session(), window)).has_value(); }, 20s, 100ms));
    const std::string expected_prefix = R"({"title":"Veilmark Window List 1","hwnd":)" + handle_text(window) +
                                        R"(,"process":"busy_window_helper.exe","PID":)" + std::to_string(busy.pid()) +
                                        R"(,"path":")";
    const std::string text = json::write_compact(*entry);
    EXPECT_TRUE(text.starts_with(expected_prefix)) << text;
    EXPECT_TRUE(text.ends_with(R"(busy_window_helper.exe","visible":true})")) << text;
    const std::string path = entry->find("path")->as_string();

    // One member for the path given twice, none for the empty one.
    const std::string reply = session().call("window_icons", "{\"paths\":[" + json::quote(path) + "," +
                                                                 json::quote(path) + ",\"\",\"C:\\\\no\\\\such.exe\"]}");
    const std::size_t at = reply.find(",\"ok\":");
    ASSERT_NE(at, std::string::npos) << reply.substr(0, 300);
    auto icons = json::parse(std::string_view(reply).substr(at + 6, reply.size() - at - 7));
    ASSERT_TRUE(icons && icons->is_object()) << reply.substr(0, 300);
    ASSERT_EQ(icons->as_object().size(), 1u) << json::write_compact(*icons);
    EXPECT_EQ(icons->as_object()[0].key, path);
    const std::string url = icons->as_object()[0].value.as_string();
    const std::string prefix = "data:image/png;base64,";
    ASSERT_TRUE(url.starts_with(prefix)) << url.substr(0, 40);

    // The system's PNG decoder reads back the pixels that the shell's icon has.
    const std::optional<RgbaImage> decoded = decode_with_wic(base64_decode(std::string_view(url).substr(prefix.size())));
    ASSERT_TRUE(decoded) << "not a PNG the system can read";
    const std::optional<RgbaImage> original = own_icon_read(path);
    ASSERT_TRUE(original);
    EXPECT_EQ(decoded->width, original->width);
    EXPECT_EQ(decoded->height, original->height);
    EXPECT_TRUE(decoded->pixels == original->pixels);
}

TEST_F(WindowCommandsEndToEnd, WithoutCoreWindowsAreHiddenAndShownHere) {
    ASSERT_TRUE(poll_until([&] { return !core_running(session()); }, 20s, 200ms)) << "a core is running";
    BusyWindows busy(L"Veilmark Recovery Plain", 2);
    ASSERT_TRUE(busy.ready());
    HWND first = busy.windows()[0];
    HWND second = busy.windows()[1];
    const std::string both = "{\"hwnds\":[" + handle_text(first) + "," + handle_text(second) + "]}";

    // Another program's windows change asynchronously: the answer does not
    // wait for them, the change follows at once.
    EXPECT_EQ(session().ok("hide_windows", both), "null");
    EXPECT_TRUE(poll_until([&] { return busy.none_visible(); }, 5s));
    auto entry = listed(session(), first);
    ASSERT_TRUE(entry);
    EXPECT_EQ(json::write_compact(*entry->find("visible")), "false");

    EXPECT_EQ(session().ok("show_windows", both), "null");
    EXPECT_TRUE(poll_until([&] { return busy.all_visible(); }, 5s));

    // show_all_windows needs core: 25 attempts, then the pipe's error.
    auto failed = err_text(session(), "show_all_windows");
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->empty());
}

TEST_F(WindowCommandsEndToEnd, WithCoreTheWindowsGoThroughIt) {
    BusyWindows busy(L"Veilmark Recovery Core", 1);
    ASSERT_TRUE(busy.ready());
    HWND window = busy.windows()[0];
    const std::string one = "{\"hwnds\":[" + handle_text(window) + "]}";

    ASSERT_NE(session().call("start_core", R"({"elevated":false})").find("\"ok\":true"), std::string::npos);
    ASSERT_TRUE(poll_until([&] { return core_running(session()); }, 30s, 200ms));
    EXPECT_EQ(core_hidden(session()), "shown");

    // core keeps the adopted window among its hidden ones and in its recovery file.
    EXPECT_EQ(session().ok("hide_windows", one), "null");
    EXPECT_TRUE(poll_until([&] { return busy.none_visible(); }, 10s));
    EXPECT_EQ(core_hidden(session()), "hidden");
    std::string recovered;
    EXPECT_TRUE(poll_until(
        [&] { return (recovered = shared_read(bin_file("recovery.json"))).find(handle_text(window)) != std::string::npos; },
        10s))
        << recovered;
    auto entry = listed(session(), window);
    ASSERT_TRUE(entry);
    EXPECT_EQ(json::write_compact(*entry->find("visible")), "false");

    // Given back by core: it leaves core's records.
    EXPECT_EQ(session().ok("show_windows", one), "null");
    EXPECT_TRUE(poll_until([&] { return busy.all_visible(); }, 10s));
    EXPECT_EQ(core_hidden(session()), "shown");

    // show_all_windows reaches core.
    EXPECT_EQ(session().ok("hide_windows", one), "null");
    EXPECT_TRUE(poll_until([&] { return busy.none_visible(); }, 10s));
    EXPECT_EQ(session().ok("show_all_windows"), "null");
    EXPECT_TRUE(poll_until([&] { return busy.all_visible(); }, 10s));
    EXPECT_EQ(core_hidden(session()), "shown");

    // core is never frozen from here, and neither is this program: both
    // are left out and not counted.
    std::uint32_t core_pid = 0;
    for (const auto& [pid, name] : snapshot_processes().names)
        if (name == "Veilmark.exe") core_pid = pid;
    ASSERT_NE(core_pid, 0u);
    const std::string own = std::to_string(session().child().program_pid());
    auto dropped = err_text(session(), "freeze_pids",
                            "{\"pids\":[" + own + "," + std::to_string(core_pid) +
                                ",4294967290],\"enhanced\":false,\"scope\":\"self\"}");
    ASSERT_TRUE(dropped);
    EXPECT_TRUE(is_failure_text(*dropped, true, 1, 1)) << *dropped;
    EXPECT_EQ(core_hidden(session()), "shown") << "core still answers";

    EXPECT_EQ(session().ok("quit_core"), "null");
    EXPECT_TRUE(poll_until([&] { return !core_running(session()); }, 30s, 200ms));
}

TEST_F(WindowCommandsEndToEnd, FreezeStopsTheHelperAndResumeLetsItGoOn) {
    BusyWindows busy(L"Veilmark Freeze", 1);
    ASSERT_TRUE(busy.ready());
    ASSERT_TRUE(busy.beating());
    const std::string pid = std::to_string(busy.pid());

    EXPECT_EQ(session().ok("freeze_pids", "{\"pids\":[" + pid + "],\"enhanced\":false,\"scope\":\"self\"}"), "null");
    EXPECT_TRUE(poll_until([&] { return !busy.beating(300ms); }, 10s)) << "the helper was not frozen";
    EXPECT_FALSE(busy.beating(500ms));

    // Without core the recovery tool hides and shows the frozen helper's
    // window itself: the calls answer at once instead of waiting for a
    // process that cannot answer (and holding a pool thread for ever).
    ASSERT_TRUE(poll_until([&] { return !core_running(session()); }, 20s, 200ms)) << "a core is running";
    const std::string window = "{\"hwnds\":[" + handle_text(busy.windows()[0]) + "]}";
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_NE(session().call("hide_windows", window, 10s).find("\"ok\":null"), std::string::npos);
    EXPECT_NE(session().call("show_windows", window, 10s).find("\"ok\":null"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    EXPECT_EQ(session().ok("resume_pids", "{\"pids\":[" + pid + "],\"enhanced\":false,\"scope\":\"SELF\"}"), "null");
    EXPECT_TRUE(busy.beating(5s)) << "the helper was not resumed";
    EXPECT_TRUE(poll_until([&] { return busy.all_visible(); }, 5s)) << "hidden, then shown again once it ran";

    // Failures are counted against all targets, zeros included.
    auto failed = err_text(session(), "resume_pids", R"({"pids":[4294967290,0],"enhanced":false,"scope":"self"})");
    ASSERT_TRUE(failed);
    EXPECT_TRUE(is_failure_text(*failed, false, 1, 2)) << *failed;
    failed = err_text(session(), "freeze_pids", R"({"pids":[4294967290],"enhanced":true,"scope":"tree"})");
    ASSERT_TRUE(failed);
    EXPECT_TRUE(is_failure_text(*failed, true, 1, 1)) << *failed;
    EXPECT_TRUE(busy.beating());
}

TEST_F(WindowCommandsEndToEnd, EnhancedFreezingRunsTheToolFromTheProgramFolder) {
    EXPECT_EQ(session().ok("pssuspend_available"), "false");
    std::filesystem::copy_file(veilmark::testing::program_path("fake_pssuspend"), bin_file("pssuspend64.exe"),
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(session().ok("pssuspend_available"), "true");

    const std::string args = R"({"pids":[4242],"enhanced":true,"scope":"self"})";
    auto tool_line = [] {
        std::ifstream in(bin_file("args.txt"), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    EXPECT_EQ(session().ok("freeze_pids", args), "null");
    EXPECT_TRUE(tool_line().ends_with("pssuspend64.exe\" -accepteula -nobanner 4242")) << tool_line();
    EXPECT_EQ(session().ok("resume_pids", args), "null");
    EXPECT_TRUE(tool_line().ends_with("pssuspend64.exe\" -accepteula -nobanner -r 4242")) << tool_line();

    // A failing tool is a failure, not retried through the native call
    // (which would fail too for this id, but differently: it is not run).
    std::ofstream(bin_file("mode.txt")) << "fail";
    auto failed = err_text(session(), "freeze_pids", args);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(is_failure_text(*failed, true, 1, 1)) << *failed;

    std::filesystem::remove(bin_file("pssuspend64.exe"));
    EXPECT_EQ(session().ok("pssuspend_available"), "false");
}

}  // namespace
}  // namespace veilmark::config
