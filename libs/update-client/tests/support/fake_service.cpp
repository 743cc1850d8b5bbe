/*
 * Starts the fake update service as a child process, learns its port from a file the child writes,
 * and drives it with HTTP control calls on loopback. start_watching spawns the program with the
 * port file path and a pid to watch, then polls the file until a valid port appears or the child
 * ends; the returned object owns the process handle or pid. script, requests, wait_for_requests
 * and reset each build a fresh control client and report trouble as test failures, not exceptions.
 * stop, run by the destructor, asks the service to quit, waits up to 5 s, and only then kills it.
 */
#include "support/fake_service.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <thread>

#include "fake_service/socket_io.hpp"
#include "veilmark/common/json.hpp"
#include "veilmark/testing/poll.hpp"
#include "veilmark/testing/support.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace veilmark::update_client::testing {

namespace {

using namespace std::chrono_literals;

// ASCII-only lowering, so header names compare case-insensitively without the locale dependence
// that std::tolower brings.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The timeouts bound every control call, so a hung service fails the test after at most 5 s to
// connect or 10 s per read or write instead of blocking it.
httplib::Client control_client(int port) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(10, 0);
    client.set_write_timeout(10, 0);
    return client;
}

// Gives nothing until the file holds a whole number in 1..65535. A missing file, a file not yet
// written, or 0 all count as "not yet", so the poll in start_watching keeps going.
std::optional<int> read_port_file(const std::filesystem::path& file) {
    std::ifstream in(file);
    int port = 0;
    if (!(in >> port) || port <= 0 || port > 65535) return std::nullopt;
    return port;
}

#ifdef _WIN32
// The quotes keep a path with spaces as one argument when the child splits its command line.
std::wstring quoted(const std::wstring& argument) {
    // Our arguments are paths and numbers: no quotes or trailing backslashes inside.
    return L"\"" + argument + L"\"";
}

std::uint32_t current_pid() { return GetCurrentProcessId(); }

// process holds the handle value on Windows and the pid itself on POSIX; intptr_t lets one field
// type serve both.
struct Spawned {
    std::intptr_t process;
    std::uint32_t pid;
};

std::expected<Spawned, std::string> spawn(const std::filesystem::path& program, const std::filesystem::path& port_file,
                                          std::uint32_t watched_pid) {
    // The program path is repeated as the first token because the child sees this whole string as
    // its command line, argv[0] included.
    std::wstring command = quoted(program.wstring()) + L" --port-file " + quoted(port_file.wstring()) +
                           L" --parent-pid " + std::to_wstring(watched_pid);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // Handle inheritance is off (FALSE), so the child holds none of the test's handles.
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info)) {
        return std::unexpected("CreateProcessW failed with " + std::to_string(GetLastError()));
    }
    // Only the process handle is kept; nothing waits on the thread, so its handle is closed at
    // once.
    CloseHandle(info.hThread);
    return Spawned{reinterpret_cast<std::intptr_t>(info.hProcess), info.dwProcessId};
}

bool has_ended(std::intptr_t process) {
    // A zero timeout makes this a non-blocking check.
    return WaitForSingleObject(reinterpret_cast<HANDLE>(process), 0) == WAIT_OBJECT_0;
}

void kill_and_release(std::intptr_t process, bool kill) {
    const HANDLE handle = reinterpret_cast<HANDLE>(process);
    if (kill) {
        // The 5 s wait lets the terminated process finish ending before its handle is closed.
        TerminateProcess(handle, 1);
        WaitForSingleObject(handle, 5000);
    }
    CloseHandle(handle);
}
#else
std::uint32_t current_pid() { return static_cast<std::uint32_t>(getpid()); }

struct Spawned {
    std::intptr_t process;
    std::uint32_t pid;
};

std::expected<Spawned, std::string> spawn(const std::filesystem::path& program, const std::filesystem::path& port_file,
                                          std::uint32_t watched_pid) {
    std::vector<std::string> arguments{program.string(), "--port-file", port_file.string(), "--parent-pid",
                                       std::to_string(watched_pid)};
    std::vector<char*> argv;
    // argv points into the strings of `arguments`, which stay alive until this function returns,
    // past the posix_spawn call.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn takes argv[0] as a path (no PATH search) and returns an error number instead of
    // setting errno; the child inherits this process's environment.
    if (const int error = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ); error != 0) {
        return std::unexpected("posix_spawn failed with " + std::to_string(error));
    }
    return Spawned{static_cast<std::intptr_t>(pid), static_cast<std::uint32_t>(pid)};
}

bool has_ended(std::intptr_t process) {
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child runs; a pid means it ended and is now reaped,
    // and -1 (a child already reaped) also counts as ended.
    const pid_t result = waitpid(static_cast<pid_t>(process), &status, WNOHANG);
    return result != 0;  // reaped, or not ours any more
}

void kill_and_release(std::intptr_t process, bool kill) {
    // On POSIX nothing is held open, so a child that has_ended already reaped needs no release.
    if (!kill) return;
    ::kill(static_cast<pid_t>(process), SIGKILL);
    int status = 0;
    // The blocking waitpid reaps the killed child so it does not linger as a zombie.
    waitpid(static_cast<pid_t>(process), &status, 0);
}
#endif

// method, target and body must be strings, headers an object and at_ms a number; any missing or
// mistyped member rejects the entry and quotes it in the message. Non-string header values become
// empty strings.
std::expected<RecordedRequest, std::string> decode_request(const json::Value& value) {
    auto text = [&](std::string_view key) -> const std::string* {
        const json::Value* member = value.find(key);
        return member != nullptr && member->is_string() ? &member->as_string() : nullptr;
    };
    RecordedRequest request;
    const std::string* method = text("method");
    const std::string* target = text("target");
    const std::string* body = text("body");
    const json::Value* headers = value.find("headers");
    const json::Value* at_ms = value.find("at_ms");
    if (!method || !target || !body || !headers || !headers->is_object() || !at_ms || !at_ms->is_number()) {
        return std::unexpected("a recorded request lacks a member: " + json::write_compact(value));
    }
    request.method = *method;
    request.target = *target;
    request.body = *body;
    for (const json::Member& header : headers->as_object()) {
        request.headers.emplace_back(header.key, header.value.is_string() ? header.value.as_string() : "");
    }
    request.at_ms = static_cast<std::int64_t>(at_ms->as_number().u);
    return request;
}

}  // namespace

// Lengths are compared first, then each character through lower, so "user-agent" matches
// "User-Agent"; the first match in received order wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) { return lower(a) == lower(b); })) {
            return value;
        }
    }
    return std::nullopt;
}

// Watching this process's own pid makes the service end with the test.
std::expected<FakeUpdateService, std::string> FakeUpdateService::start() { return start_watching(current_pid()); }

std::expected<FakeUpdateService, std::string> FakeUpdateService::start_watching(std::uint32_t watched_pid) {
    const auto program = veilmark::testing::program_path("fake_update_service");
    if (!std::filesystem::exists(program)) return std::unexpected("missing program " + program.string());
    veilmark::testing::TempDir folder;
    const auto port_file = folder.path() / "port.txt";

    auto spawned = spawn(program, port_file, watched_pid);
    if (!spawned) return std::unexpected(spawned.error());
    // The service owns the child from here on, so any early return below destroys it and stop()
    // ends the child; with port_ still 0, no quit is sent.
    FakeUpdateService service;
    service.process_ = spawned->process;
    service.pid_ = spawned->pid;

    std::optional<int> port;
    const bool listening = veilmark::testing::poll_until(
        [&] {
            port = read_port_file(port_file);
            // Polling stops early once the child has exited, so a program that fails at startup
            // costs one poll instead of the full 20 s; the !port check below then reports it.
            return port.has_value() || has_ended(service.process_);
        },
        20s, 20ms);
    if (!listening || !port) return std::unexpected("fake_update_service did not report its port");
    service.port_ = *port;
    return service;
}

FakeUpdateService::FakeUpdateService(FakeUpdateService&& other) noexcept
    : port_(other.port_), process_(other.process_), pid_(other.pid_) {
    // -1 marks a moved-from object, whose destructor must leave the process alone.
    other.process_ = -1;
}

FakeUpdateService::~FakeUpdateService() { stop(); }

void FakeUpdateService::stop() {
    if (process_ == -1) return;
    // port_ 0 means the port was never learned, so no quit can be sent and the code goes straight
    // to waiting.
    if (port_ != 0) {
        auto client = control_client(port_);
        // The quitting service may never answer, so a shorter read timeout is used; the reply is
        // ignored because the wait below decides what happens.
        client.set_read_timeout(2, 0);
        client.Post("/__control/quit", "", "application/json");
    }
    const bool ended = veilmark::testing::poll_until([&] { return has_ended(process_); }, 5s, 20ms);
    // The kill happens only if the child did not end within 5 s; on Windows the handle is closed
    // either way.
    kill_and_release(process_, !ended);
    process_ = -1;
}

std::string FakeUpdateService::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string FakeUpdateService::base_url() const { return origin() + "/api/v1"; }

std::string FakeUpdateService::route(std::string_view method, std::string_view suffix,
                                     std::string_view project_key) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : project_key) {
        // The unsigned byte keeps values above 0x7F within 0..15 after the shift. Example: '-' is
        // 0x2D, so 0x2D >> 4 gives '2' and 0x2D & 0x0F gives 'D', producing "%2D".
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return std::string(method) + " /api/v1/public/" + encoded + std::string(suffix);
}

bool FakeUpdateService::script(std::string_view route, std::string_view replies_json, bool repeat_last) {
    // replies_json is pasted in unchanged, so it must already be a JSON array text; only route
    // goes through json::quote.
    const std::string body = "{\"route\":" + json::quote(route) + ",\"replies\":" + std::string(replies_json) +
                             ",\"repeat_last\":" + (repeat_last ? "true" : "false") + "}";
    auto client = control_client(port_);
    auto reply = client.Post("/__control/script", body, "application/json");
    // No reply at all means a transport error such as a refused connection or a timeout.
    if (!reply) {
        ADD_FAILURE() << "scripting " << route << ": " << httplib::to_string(reply.error());
        return false;
    }
    if (reply->status != 200) {
        ADD_FAILURE() << "scripting " << route << ": " << reply->status << " " << reply->body;
        return false;
    }
    return true;
}

std::vector<RecordedRequest> FakeUpdateService::requests() {
    // Reading the record changes nothing, so a connection that failed on a
    // busy machine is simply tried again (a few times at most).
    auto client = control_client(port_);
    auto reply = client.Get("/__control/requests");
    // Up to three retries, four attempts in all, and only when no reply came; a non-200 status is
    // not retried.
    for (int retry = 0; retry < 3 && !reply; ++retry) reply = client.Get("/__control/requests");
    if (!reply || reply->status != 200) {
        ADD_FAILURE() << "reading the recorded requests: "
                      << (reply ? std::to_string(reply->status) : httplib::to_string(reply.error()));
        return {};
    }
    auto parsed = json::parse(reply->body);
    if (!parsed || !parsed->is_array()) {
        ADD_FAILURE() << "recorded requests are not a JSON array: " << reply->body;
        return {};
    }
    std::vector<RecordedRequest> requests;
    // One undecodable entry discards the whole list, so callers get either every request or none.
    for (const json::Value& item : parsed->as_array()) {
        auto request = decode_request(item);
        if (!request) {
            ADD_FAILURE() << request.error();
            return {};
        }
        requests.push_back(std::move(*request));
    }
    return requests;
}

std::vector<RecordedRequest> FakeUpdateService::wait_for_requests(std::size_t count,
                                                                  std::chrono::milliseconds limit) {
    std::vector<RecordedRequest> seen;
    // poll_until's result is ignored: the caller gets what the last poll saw, possibly fewer than
    // count, so tests must check the size. A failed read during polling also adds a test failure.
    veilmark::testing::poll_until(
        [&] {
            seen = requests();
            return seen.size() >= count;
        },
        limit, 20ms);
    return seen;
}

bool FakeUpdateService::reset() {
    auto client = control_client(port_);
    auto reply = client.Post("/__control/reset", "", "application/json");
    if (!reply || reply->status != 200) {
        ADD_FAILURE() << "resetting the fake update service failed";
        return false;
    }
    return true;
}

int FakeUpdateService::refused_port() {
    // Port 0 lets the system choose a free port; returning only the number destroys the listener
    // and leaves that port closed.
    auto listener = fake_service::Listener::open_loopback(0);
    if (!listener) {
        ADD_FAILURE() << "no free port: " << listener.error();
        return 0;
    }
    return listener->port();  // the listener closes on return
}

}  // namespace veilmark::update_client::testing
