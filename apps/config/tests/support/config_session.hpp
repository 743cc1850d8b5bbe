// A running veilmark-config.exe in its headless test mode (or with a stand-in
// browser as its settings window), driven through its bridge as the page
// drives it: start the program, take the URL it announces,
// exchange the one-time token for the cookie, open the event stream, then
// post command calls and read their replies from the stream.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "veilmark/core/platform/win32.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark::config::testing {

using namespace std::chrono_literals;

// The process named `image` that `parent` started, looked for up to
// `limit`; 0 when none. (The name guards against an older process whose
// parent id was reused.)
inline DWORD started_by(DWORD parent, std::wstring_view image, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof(entry);
        DWORD found = 0;
        if (snapshot && snapshot.get() != INVALID_HANDLE_VALUE && Process32FirstW(snapshot.get(), &entry)) {
            do {
                if (entry.th32ParentProcessID == parent && _wcsicmp(entry.szExeFile, std::wstring(image).c_str()) == 0)
                    found = entry.th32ProcessID;
            } while (Process32NextW(snapshot.get(), &entry));
        }
        if (found != 0) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return 0;
}

// A started program; ended at destruction when still running. Started
// through limited_launch.exe, `process` and `pid` are the launcher's (its
// exit code is the program's and its end ends the program) and
// program_pid() the program's.
struct Child {
    UniqueHandle process;
    DWORD pid = 0;
    bool launched = false;
    // The settings program's own process id (0 when it is gone).
    DWORD program_pid() {
        if (!launched) return pid;
        if (program_pid_ == 0) program_pid_ = started_by(pid, L"veilmark-config.exe", std::chrono::seconds(10));
        return program_pid_;
    }
    // The exit code, or 0xFFFFFFFF when it did not end within `limit`.
    DWORD wait_exit(std::chrono::milliseconds limit) {
        if (WaitForSingleObject(process.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return 0xFFFFFFFF;
        DWORD code = 0;
        GetExitCodeProcess(process.get(), &code);
        return code;
    }
    Child() = default;
    Child(UniqueHandle handle, DWORD id) : process(std::move(handle)), pid(id) {}
    Child(Child&&) = default;
    Child& operator=(Child&&) = default;
    ~Child() {
        if (process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) TerminateProcess(process.get(), 99);
    }

private:
    DWORD program_pid_ = 0;
};

// Starts a program from the test's folder with `arguments`, directly: under
// Wine with a full (elevated) token.
inline Child start_elevated(const std::string& name, const std::wstring& arguments) {
    std::wstring program = veilmark::testing::program_path(name).wstring();
    std::wstring line = L"\"" + program + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    EXPECT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &info));
    CloseHandle(info.hThread);
    return Child{UniqueHandle(info.hProcess), info.dwProcessId};
}

// Starts veilmark-config.exe from the test's folder with `arguments`, with
// the limited token of a non-elevated user (limited_launch.exe): an elevated
// settings program takes nothing from its environment, so the test mode and
// a stand-in browser work only non-elevated.
inline Child start_config(const std::wstring& arguments) {
    std::wstring program = veilmark::testing::program_path("veilmark-config").wstring();
    Child launcher =
        start_elevated("limited_launch", L"\"" + program + L"\"" + (arguments.empty() ? L"" : L" " + arguments));
    launcher.launched = true;
    return launcher;
}

// The page's event stream, collected as text.
class EventStream {
public:
    EventStream(int port, std::string cookie) : client_("127.0.0.1", port) {
        client_.set_read_timeout(120, 0);
        thread_ = std::thread([this, cookie] {
            client_.Get("/api/events", {{"Cookie", cookie}, {"X-Veilmark-Bridge", "1"}},
                        [this](const char* data, std::size_t size) {
                            std::lock_guard lock(mutex_);
                            text_.append(data, size);
                            changed_.notify_all();
                            return true;
                        });
        });
    }
    ~EventStream() {
        client_.stop();
        thread_.join();
    }
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    // Waits for the fragment at or after `from`; its position or npos.
    std::size_t wait_for(const std::string& fragment, std::size_t from = 0, std::chrono::milliseconds limit = 20s) {
        std::unique_lock lock(mutex_);
        std::size_t at = std::string::npos;
        changed_.wait_for(lock, limit, [&] { return (at = text_.find(fragment, from)) != std::string::npos; });
        return at;
    }
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return text_.size();
    }

private:
    httplib::Client client_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    std::thread thread_;
};

// The URL line the headless program writes, or "" when none came in time.
inline std::string read_url_file(const std::filesystem::path& file, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(file);
        std::string line;
        if (std::getline(in, line) && line.starts_with("VEILMARK_URL ")) {
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
            return line.substr(13);
        }
        std::this_thread::sleep_for(50ms);
    }
    return {};
}

// One headless settings program with its bridge open. Use ASSERT_TRUE(session.ready()).
//
//   ConfigSession session;
//   ASSERT_TRUE(session.ready()) << session.failure();
//   auto reply = session.call("core_status");             // {"id":1,"ok":{...}}
//   auto saved = session.call("save_config", R"({"config":{...}})");
//   auto value = session.ok("app_info");                   // the ok value's JSON text, or nullopt
//   session.window("focus_changed", R"({"focused":true})"); // {"id":4,"ok":null}
class ConfigSession {
public:
    // How the program is started.
    struct Options {
        // The program's own arguments.
        std::wstring arguments;
        // A stand-in browser: when set the program runs with its settings
        // window, opened with this program (VEILMARK_BROWSER), instead of
        // headless; the stand-in announces the URL in the file named by the
        // environment variable `browser_url_file_variable`.
        std::filesystem::path browser;
        std::wstring browser_url_file_variable;
        // When set, no program is started: the session opens the one
        // (started elsewhere) that announces its URL in this file.
        std::filesystem::path running_url_file;
    };

    // `arguments`: the program's own arguments. The program runs headless
    // and announces its URL in a fresh temporary folder's file.
    explicit ConfigSession(const std::wstring& arguments = L"") : ConfigSession(Options{.arguments = arguments}) {}
    explicit ConfigSession(const Options& options) {
        url_file_ = temp_.path() / "url.txt";
        if (!options.running_url_file.empty()) {
            url_file_ = options.running_url_file;
            open();
            return;
        }
        if (options.browser.empty()) {
            SetEnvironmentVariableW(L"VEILMARK_SHELL", L"headless");
            SetEnvironmentVariableW(L"VEILMARK_SHELL_URL_FILE", url_file_.wstring().c_str());
        } else {
            SetEnvironmentVariableW(L"VEILMARK_SHELL", nullptr);
            SetEnvironmentVariableW(L"VEILMARK_SHELL_URL_FILE", nullptr);
            SetEnvironmentVariableW(L"VEILMARK_BROWSER", options.browser.wstring().c_str());
            SetEnvironmentVariableW(options.browser_url_file_variable.c_str(), url_file_.wstring().c_str());
            browser_url_file_variable_ = options.browser_url_file_variable;
        }
        child_ = start_config(options.arguments);
        open();
    }
    ~ConfigSession() {
        if (ready_) {
            post_item(R"("window":"close")", 10s);
            if (child_.process && child_.wait_exit(30s) == 0xFFFFFFFF) TerminateProcess(child_.process.get(), 98);
        }
        stream_.reset();
        if (!browser_url_file_variable_.empty()) {
            SetEnvironmentVariableW(L"VEILMARK_BROWSER", nullptr);
            SetEnvironmentVariableW(browser_url_file_variable_.c_str(), nullptr);
        }
    }

    [[nodiscard]] bool ready() const { return ready_; }
    [[nodiscard]] const std::string& failure() const { return failure_; }
    [[nodiscard]] Child& child() { return child_; }
    [[nodiscard]] EventStream& events() { return *stream_; }
    [[nodiscard]] int port() const { return port_; }
    // The file the headless program announces its URL in (also for a
    // later start from this test process, while the session lives).
    [[nodiscard]] const std::filesystem::path& url_file() const { return url_file_; }

    // Calls a command and waits for its reply; the reply's JSON line
    // ({"id":N,"ok":...} or {"id":N,"err":"..."}), "post failed" or "no reply".
    std::string call(const std::string& command, const std::string& args_json = "",
                     std::chrono::milliseconds limit = 60s) {
        std::string tail = "\"cmd\":\"" + command + "\"";
        if (!args_json.empty()) tail += ",\"args\":" + args_json;
        return post_item(tail, limit);
    }

    // Calls a window operation ("close", "focus_changed", ...) the same way.
    std::string window(const std::string& operation, const std::string& args_json = "",
                       std::chrono::milliseconds limit = 60s) {
        std::string tail = "\"window\":\"" + operation + "\"";
        if (!args_json.empty()) tail += ",\"args\":" + args_json;
        return post_item(tail, limit);
    }

    // The ok value's JSON text, or nullopt for an error or no reply.
    std::optional<std::string> ok(const std::string& command, const std::string& args_json = "",
                                  std::chrono::milliseconds limit = 60s) {
        std::string reply = call(command, args_json, limit);
        std::string prefix = "{\"id\":";
        auto at = reply.find(",\"ok\":");
        if (!reply.starts_with(prefix) || at == std::string::npos) return std::nullopt;
        return reply.substr(at + 6, reply.size() - at - 7);
    }

    // The error text's JSON (quoted) form, or nullopt when it did not fail.
    std::optional<std::string> err(const std::string& command, const std::string& args_json = "",
                                   std::chrono::milliseconds limit = 60s) {
        std::string reply = call(command, args_json, limit);
        auto at = reply.find(",\"err\":");
        if (at == std::string::npos) return std::nullopt;
        return reply.substr(at + 7, reply.size() - at - 8);
    }

    // Calls the same command `count` times in one batch (the calls run at
    // once, as the page's do) and waits for every reply; the replies' JSON
    // lines in the order of the calls ("post failed" or "no reply" in place
    // of those that did not come).
    std::vector<std::string> call_at_once(const std::string& command, int count,
                                          std::chrono::milliseconds limit = 60s) {
        return post_items(std::vector<std::string>(count, "\"cmd\":\"" + command + "\""), limit);
    }

private:
    std::string post_item(const std::string& item_tail, std::chrono::milliseconds limit) {
        return post_items({item_tail}, limit).front();
    }

    // Posts one batch of items (each given by what follows its id) and waits
    // for every reply: the replies' JSON lines in the order of the items,
    // "post failed" or "no reply" in place of those that did not come.
    std::vector<std::string> post_items(const std::vector<std::string>& item_tails, std::chrono::milliseconds limit) {
        std::vector<int> ids;
        std::string body = "[";
        {
            std::lock_guard lock(mutex_);
            for (const std::string& tail : item_tails) {
                if (!ids.empty()) body += ",";
                ids.push_back(next_id_++);
                body += "{\"id\":" + std::to_string(ids.back()) + "," + tail + "}";
            }
        }
        body += "]";
        auto posted = client_->Post("/api/call", headers_, body, "application/json");
        std::vector<std::string> replies;
        for (int id : ids) {
            if (!posted || posted->status != 202) {
                replies.emplace_back("post failed");
                continue;
            }
            std::string key = "data: {\"id\":" + std::to_string(id) + ",";
            std::size_t at = stream_->wait_for(key, 0, limit);
            // A long reply (an icon's data URL) may arrive in pieces: wait for its line's end.
            std::size_t end = at == std::string::npos ? at : stream_->wait_for("\n", at, limit);
            replies.push_back(end == std::string::npos ? "no reply" : stream_->text().substr(at + 6, end - at - 6));
        }
        return replies;
    }

    void open() {
        const std::string url = read_url_file(url_file_, 60s);
        if (url.empty()) {
            failure_ = "no URL announced";
            return;
        }
        std::smatch match;
        if (!std::regex_match(url, match, std::regex("http://127\\.0\\.0\\.1:([0-9]+)/\\?t=([0-9a-f]{64})"))) {
            failure_ = "unexpected URL " + url;
            return;
        }
        port_ = std::stoi(match[1].str());
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        client_->set_read_timeout(60, 0);
        auto exchange = client_->Get("/?t=" + match[2].str());
        if (!exchange || exchange->status != 303) {
            failure_ = "token exchange failed";
            return;
        }
        std::string set_cookie = exchange->get_header_value("Set-Cookie");
        std::string cookie = set_cookie.substr(0, set_cookie.find(';'));
        stream_ = std::make_unique<EventStream>(port_, cookie);
        if (stream_->wait_for("event: hello\n") == std::string::npos) {
            failure_ = "no hello on the event stream";
            return;
        }
        std::smatch hello;
        std::string hello_text = stream_->text();
        if (!std::regex_search(hello_text, hello, std::regex("\"stream\":\"([0-9a-f]+)\""))) {
            failure_ = "no stream id";
            return;
        }
        headers_ = {{"Cookie", cookie}, {"X-Veilmark-Bridge", "1"}, {"X-Veilmark-Stream", hello[1].str()}};
        ready_ = true;
    }

    veilmark::testing::TempDir temp_;
    std::filesystem::path url_file_;
    Child child_;
    int port_ = 0;
    std::unique_ptr<httplib::Client> client_;
    std::unique_ptr<EventStream> stream_;
    httplib::Headers headers_;
    std::mutex mutex_;
    int next_id_ = 1;
    bool ready_ = false;
    std::string failure_;
    std::wstring browser_url_file_variable_;
};

}  // namespace veilmark::config::testing
