// veilmark-config.exe end to end under Wine in its headless test mode: the
// URL file, the cookie exchange, quick commands through the bridge, a second
// start handing over its arguments, core control against the real
// Veilmark.exe over the real pipe, and close. Prints the bridge's round trip
// beside a bare request.
#include <windows.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "veilmark/core/ipc/pipe_client.hpp"
#include "veilmark/core/platform/win32.hpp"
#include "veilmark/testing/support.hpp"
#include "tests/support/config_session.hpp"

namespace veilmark::config {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using testing::Child;
using testing::read_url_file;
using testing::start_config;
using Stream = testing::EventStream;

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
    EXPECT_NE(call(R"("cmd":"restart_core","args":{"elevated":false})").find("\"ok\":true"), std::string::npos);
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

}  // namespace
}  // namespace veilmark::config
