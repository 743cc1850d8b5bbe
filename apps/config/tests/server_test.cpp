// The page server in-process with a fake UI thread and fake command bodies:
// the exchange, the policy and nonces, the stream's framing, batches with
// their refusals, replies exactly once in completion order, and takeover.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "commands/dispatcher.hpp"
#include "shell/asset_store.hpp"
#include "shell/connection_room.hpp"
#include "shell/csp.hpp"
#include "shell/http_server.hpp"
#include "shell/pools.hpp"
#include "shell/window_ops.hpp"

namespace veilmark::config {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#ifdef _WIN32
using RawSocket = SOCKET;
constexpr RawSocket kNoSocket = INVALID_SOCKET;
void close_raw(RawSocket s) { closesocket(s); }
// On POSIX, MSG_NOSIGNAL makes a send to a connection the server has closed return an error
// instead of raising SIGPIPE, so send() can report false; Windows raises no such signal.
constexpr int kSendFlags = 0;
#else
using RawSocket = int;
constexpr RawSocket kNoSocket = -1;
void close_raw(RawSocket s) { ::close(s); }
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

// A plain TCP connection to the server, for what an HTTP client library
// would not send: partial heads, trickled bytes, pipelined requests.
class RawConnection {
public:
    // Connects to the loopback port at once. On any failure socket_ stays kNoSocket, which
    // connected() reports; the other members then act on an invalid socket.
    explicit RawConnection(std::uint16_t port) {
#ifdef _WIN32
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
#endif
        socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (socket_ != kNoSocket &&
            ::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close_raw(socket_);
            socket_ = kNoSocket;
        }
    }
    ~RawConnection() {
        if (socket_ != kNoSocket) close_raw(socket_);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    [[nodiscard]] bool connected() const { return socket_ != kNoSocket; }
    [[nodiscard]] RawSocket native() const { return socket_; }

    // False once the server has gone (closed or reset the connection).
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            // At most 64 KiB per send call, which also keeps the length within the int that send
            // takes.
            const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 64 * 1024));
            const auto sent = ::send(socket_, bytes.data(), chunk, kSendFlags);
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // Sends in pieces until all is sent, the server answers or it goes.
    void send_until_answered(std::string_view bytes) {
        // Checks for an answer (5 ms) before each 16 KiB piece. A 4 MiB line is at most 256
        // pieces, and sending stops as soon as the server has refused, so the test never waits to
        // push bytes it will not read.
        while (!bytes.empty() && !readable(5ms)) {
            const std::string_view piece = bytes.substr(0, 16 * 1024);
            if (!send(piece)) return;
            bytes.remove_prefix(piece.size());
        }
    }

    // Sends nothing more (the server reads the end of the stream).
    void finish_sending() {
#ifdef _WIN32
        ::shutdown(socket_, SD_SEND);
#else
        ::shutdown(socket_, SHUT_WR);
#endif
    }

    // Whether bytes (or the end of the connection) wait within `limit`.
    bool readable(std::chrono::milliseconds limit) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(socket_, &set);
        // Splits the limit into seconds and microseconds: 1500 ms gives 1 s and 500000 µs.
        timeval wait{static_cast<long>(limit.count() / 1000), static_cast<long>(limit.count() % 1000 * 1000)};
        // select takes the highest descriptor plus one on POSIX; the count is ignored on Windows.
        return ::select(static_cast<int>(socket_ + 1), &set, nullptr, nullptr, &wait) > 0;
    }

    struct Received {
        std::string bytes;
        bool ended = false;  // the server closed or reset the connection
    };
    // Everything that arrives until the server ends the connection or
    // `limit` has passed.
    Received receive_until_end(std::chrono::milliseconds limit) {
        Received out;
        const auto until = Clock::now() + limit;
        char block[4096];
        while (Clock::now() < until) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            // Waits at least 1 ms, so the last fraction of the limit is still a real wait. When
            // nothing arrived, the loop checks the time again.
            if (!readable(std::max(left, 1ms))) continue;
            const auto got = ::recv(socket_, block, sizeof block, 0);
            // 0 is an orderly close and a negative value an error or reset; either way the server
            // has ended the connection.
            if (got <= 0) {
                out.ended = true;
                break;
            }
            out.bytes.append(block, static_cast<std::size_t>(got));
        }
        return out;
    }

private:
    RawSocket socket_ = kNoSocket;
};

#ifdef _WIN32
using PollEntry = WSAPOLLFD;
int poll_entries(PollEntry* entries, std::size_t count, int timeout_ms) {
    return WSAPoll(entries, static_cast<ULONG>(count), timeout_ms);
}
#else
using PollEntry = pollfd;
int poll_entries(PollEntry* entries, std::size_t count, int timeout_ms) {
    return ::poll(entries, static_cast<nfds_t>(count), timeout_ms);
}
#endif

// Keeps `count` connections open that never send a byte, as a local program
// could, connecting again whenever the server ends one. On POSIX it runs in a
// child process of its own: this process then holds only the server's ends,
// and its own clients' descriptors stay below FD_SETSIZE, which the HTTP
// library's client needs.
class SilentFlood {
public:
    // On POSIX the counter lives in a shared anonymous mapping, so the child's increments are
    // visible to opened() in this process. The open-file limit is raised to count + 256 (capped at
    // the hard limit) before the fork, so the child inherits room for all its sockets.
    SilentFlood(std::uint16_t port, std::size_t count) : port_(port), count_(count) {
#ifdef _WIN32
        opened_ = new std::atomic<std::size_t>(0);
        thread_ = std::thread([this] { run(); });
#else
        void* shared = mmap(nullptr, sizeof(std::atomic<std::size_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                            -1, 0);
        // The atomic is built in place in the shared mapping.
        opened_ = new (shared) std::atomic<std::size_t>(0);
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < count + 256) {
            limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, count + 256);
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        child_ = fork();
        // The child runs the loop and leaves with _exit, so none of the test process's destructors
        // or exit handlers run in it.
        if (child_ == 0) {
            run();
            _exit(0);
        }
#endif
    }
    ~SilentFlood() {
        // stop_ reaches only the Windows thread; the forked child has its own copy, so on POSIX it
        // is killed and reaped instead.
        stop_ = true;
#ifdef _WIN32
        thread_.join();
        delete opened_;
#else
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        // The atomic is trivially destructible, so unmapping alone releases it.
        munmap(opened_, sizeof(std::atomic<std::size_t>));
#endif
    }
    SilentFlood(const SilentFlood&) = delete;
    SilentFlood& operator=(const SilentFlood&) = delete;

    // Connections opened so far, the first round included.
    [[nodiscard]] std::size_t opened() const { return *opened_; }

private:
    // Plain socket calls only (on POSIX this runs in a forked child).
    void run() {
        // One slot per connection; entries is packed for poll each round, and at maps a packed
        // entry back to its slot.
        std::vector<RawSocket> sockets(count_, kNoSocket);
        std::vector<PollEntry> entries(count_);
        std::vector<std::size_t> at(count_);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        while (!stop_) {
            std::size_t used = 0;
            for (std::size_t i = 0; i < count_ && !stop_; ++i) {
                // An empty slot connects again; when socket or connect fails it stays empty and is
                // tried on the next round.
                if (sockets[i] == kNoSocket) {
                    RawSocket s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
                    if (s == kNoSocket) continue;
                    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                        close_raw(s);
                        continue;
                    }
                    sockets[i] = s;
                    ++*opened_;
                }
                entries[used] = PollEntry{};
                entries[used].fd = sockets[i];
                entries[used].events = POLLIN;
                at[used++] = i;
            }
            // Polls for 50 ms. Nothing ready, or no open connection, starts the next round, which
            // also retries the empty slots.
            if (used == 0 || poll_entries(entries.data(), used, 50) <= 0) continue;
            for (std::size_t k = 0; k < used; ++k) {
                // These connections never send, so any event (data, hang-up or error) counts as
                // the server ending it: it is closed and the slot left empty to reconnect.
                if (entries[k].revents == 0) continue;
                close_raw(sockets[at[k]]);  // ended by the server: connect again
                sockets[at[k]] = kNoSocket;
            }
        }
        for (RawSocket s : sockets)
            if (s != kNoSocket) close_raw(s);
    }

    std::uint16_t port_;
    std::size_t count_;
    std::atomic<std::size_t>* opened_ = nullptr;
    std::atomic<bool> stop_{false};
#ifdef _WIN32
    std::thread thread_;
#else
    pid_t child_ = -1;
#endif
};

std::size_t count_of(const std::string& text, std::string_view fragment) {
    std::size_t n = 0;
    // The search resumes one byte after each match, so overlapping matches are counted too.
    for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
    return n;
}

std::int64_t ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Writes `request` as it is on a fresh connection and reads the answer's
// status line (up to 5 s); its status, or 0 when none came.
int raw_request_status(int port, const std::string& request) {
#ifdef _WIN32
    using Socket = SOCKET;
    const Socket invalid = INVALID_SOCKET;
    auto close_socket = [](Socket s) { closesocket(s); };
    DWORD timeout = 5000;
#else
    using Socket = int;
    const Socket invalid = -1;
    auto close_socket = [](Socket s) { ::close(s); };
    timeval timeout{5, 0};
#endif
    Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == invalid) return 0;
    // A 5 s receive timeout keeps recv from blocking for ever; Windows takes milliseconds as a
    // DWORD, POSIX a timeval.
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int status = 0;
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
        ::send(s, request.data(), static_cast<int>(request.size()), 0) == static_cast<int>(request.size())) {
        std::string answer;
        char buffer[512];
        // Reads only until the first CRLF, that is, the status line.
        while (answer.find("\r\n") == std::string::npos) {
            const auto got = ::recv(s, buffer, sizeof(buffer), 0);
            if (got <= 0) break;
            answer.append(buffer, static_cast<std::size_t>(got));
        }
        std::smatch match;
        // Anything but "HTTP/1.0" or "HTTP/1.1" followed by three digits and a space leaves the
        // status at 0.
        if (std::regex_search(answer, match, std::regex("^HTTP/1\\.[01] ([0-9]{3}) "))) status = std::stoi(match[1].str());
    }
    close_socket(s);
    return status;
}

// Runs posted jobs one at a time, in order, like the UI thread.
class FakeUiThread {
public:
    // thread_ is the last member declared, so the mutex, condition and queue exist before loop()
    // starts.
    FakeUiThread() : thread_([this] { loop(); }) {}
    ~FakeUiThread() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        changed_.notify_all();
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        while (true) {
            // Returns only when the queue is empty, so jobs posted before destruction still run,
            // in order, before the thread ends.
            changed_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            // The lock is released while a job runs, so a job may post further jobs without
            // deadlocking.
            lock.unlock();
            job();
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
    std::thread thread_;
};

// Reads a stream in the background and keeps what arrived.
class StreamReader {
public:
    StreamReader(std::uint16_t port, std::string cookie) : client_("127.0.0.1", port) {
        client_.set_read_timeout(30, 0);
        // The reading thread starts in the constructor; the body callback returns !stop_, so once
        // the destructor has set stop_ the next chunk ends the read.
        thread_ = std::thread([this, cookie] {
            httplib::Headers headers = {{"Cookie", cookie}, {"X-Veilmark-Bridge", "1"}};
            client_.Get("/api/events", headers, [this](const char* data, std::size_t size) {
                std::lock_guard lock(mutex_);
                text_.append(data, size);
                changed_.notify_all();
                return !stop_;
            });
            // Reached when the server ends the stream, the read times out (30 s) or the reader is
            // stopped.
            std::lock_guard lock(mutex_);
            ended_ = true;
            changed_.notify_all();
        });
    }
    ~StreamReader() {
        // client_.stop() breaks a read that is waiting for data; join then waits for the thread to
        // mark the stream ended.
        stop_ = true;
        client_.stop();
        thread_.join();
    }
    bool wait_for(const std::string& fragment, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return text_.find(fragment) != std::string::npos; });
    }
    bool wait_ended(std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return ended_; });
    }
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }
    std::string stream_id() {
        std::smatch match;
        std::string all = text();
        // The stream id is the hex string in the first hello event; an empty result means none has
        // arrived yet.
        std::regex hello("event: hello\ndata: \\{\"stream\":\"([0-9a-f]+)\"\\}\n\n");
        return std::regex_search(all, match, hello) ? match[1].str() : std::string();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    bool ended_ = false;
    std::atomic<bool> stop_{false};
    httplib::Client client_;
    std::thread thread_;
};

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto decoded = AssetStore::decode(embedded_assets());
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        assets_ = std::make_unique<AssetStore>(std::move(*decoded));
        // Deterministic bytes continuing from counter_: counter 1 gives 48 (1·37+11), counter 2
        // gives 85, so successive draws differ and nonces and ids differ between responses.
        random_ = [this](std::span<std::uint8_t> out) {
            for (auto& b : out) b = static_cast<std::uint8_t>(counter_++ * 37 + 11);
        };
        hub_ = std::make_unique<EventHub>(random_);
        // Jobs go to two pools: commands run by tasks_ or by blocking_.
        dispatcher_ = std::make_unique<Dispatcher>([this](auto job) { tasks_.submit(std::move(job)); },
                                                   [this](auto job) { blocking_.submit(std::move(job)); });
        dispatcher_->install("app_info", [this](const CommandArgs&) -> Answer {
            ++quick_runs_;
            return json::Value("info");
        });
        // Counts its runs in blocking_runs_ and echoes its first argument. With true it sleeps 300
        // ms first, so it answers after calls of the same batch that started later.
        dispatcher_->install("start_core", [this](const CommandArgs& args) -> Answer {
            ++blocking_runs_;
            if (args.boolean(0)) std::this_thread::sleep_for(300ms);
            return json::Value(args.boolean(0));
        });
        HttpServer::Options options;
        options.token = "launch-token";
        options.secret = "cookie-secret";
        options.random = random_;
        options.assets = assets_.get();
        options.hub = hub_.get();
        // The whole batch becomes one job on the fake UI thread, and its calls are handed out in
        // batch order. A window op is answered by HeadlessWindowOps; a name the dispatcher does
        // not know gets the unknown-command text, so each call gets a reply along one of the three
        // paths.
        options.on_batch = [this](std::vector<PendingCall> calls) {
            ui_.post([this, calls = std::move(calls)] {
                for (const PendingCall& call : calls) {
                    if (call.item.is_window_op) {
                        call.reply.send(run_window_op(window_ops_, call.item.name, call.item.args));
                    } else if (!dispatcher_->invoke(call.item.name, call.item.args, call.reply)) {
                        call.reply.send(std::unexpected(unknown_command_text(call.item.name)));
                    }
                }
            });
        };
        auto server = HttpServer::start(std::move(options));
        // The server chooses its own port; host_ is the Host value the gate expects.
        ASSERT_TRUE(server.has_value()) << server.error();
        server_ = std::move(*server);
        port_ = server_->port();
        host_ = "127.0.0.1:" + std::to_string(port_);
    }
    void TearDown() override {
        // Ending the streams first lets the readers finish at once.
        if (server_) server_->stop();
        readers_.clear();
    }

    StreamReader& open_stream() {
        // Readers are kept behind unique_ptr, so a reference returned here stays valid when more
        // streams are opened.
        readers_.push_back(std::make_unique<StreamReader>(port_, cookie()));
        return *readers_.back();
    }

    httplib::Client client() {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(20, 0);
        return c;
    }
    std::string cookie() { return "vm_auth=cookie-secret"; }

    httplib::Result post_batch(const std::string& sid, const std::string& body,
                               const std::string& type = "application/json") {
        // The three headers the gate and the batch route expect: the cookie, the bridge marker and
        // the stream the replies go to.
        httplib::Headers headers = {{"Cookie", cookie()}, {"X-Veilmark-Bridge", "1"}, {"X-Veilmark-Stream", sid}};
        return client().Post("/api/call", headers, body, type.c_str());
    }

    // Atomic because the random source may be called from the server's threads.
    std::atomic<std::uint64_t> counter_{1};
    RandomSource random_;
    std::unique_ptr<AssetStore> assets_;
    std::unique_ptr<EventHub> hub_;
    WorkerPool tasks_{task_pool_limits()};
    WorkerPool blocking_{blocking_pool_limits()};
    std::unique_ptr<Dispatcher> dispatcher_;
    FakeUiThread ui_;
    // Counts the window closes asked through the headless window operations.
    HeadlessWindowOps window_ops_{[this] { ++closes_; }};
    std::unique_ptr<HttpServer> server_;
    std::uint16_t port_ = 0;
    std::string host_;
    std::atomic<int> quick_runs_{0}, blocking_runs_{0}, closes_{0};
    std::vector<std::unique_ptr<StreamReader>> readers_;
};

// The exchange answers 303 to "/" with the cookie; the same token a second time gets 403 and no
// cookie.
TEST_F(ServerTest, ExchangeSetsTheCookieOnceAndDropsTheToken) {
    auto first = client().Get("/?t=launch-token");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 303);
    EXPECT_EQ(first->get_header_value("Location"), "/");
    EXPECT_EQ(first->get_header_value("Set-Cookie"), "vm_auth=cookie-secret; Path=/; HttpOnly; SameSite=Strict");
    auto again = client().Get("/?t=launch-token");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 403);
    EXPECT_EQ(again->get_header_value("Set-Cookie"), "");
}

// Two loads of the page: each nonce is read from the style tag and must be the only one in that
// response's policy, and the two responses must not share one.
TEST_F(ServerTest, IndexCarriesExactPolicyAndFreshNoncePerResponse) {
    httplib::Headers headers = {{"Cookie", cookie()}};
    std::vector<std::string> nonces;
    for (int i = 0; i < 2; ++i) {
        auto page = client().Get("/", headers);
        ASSERT_TRUE(page);
        ASSERT_EQ(page->status, 200);
        std::smatch match;
        ASSERT_TRUE(std::regex_search(page->body, match, std::regex("<style nonce=\"([0-9]+)\">"))) << page->body;
        std::string nonce = match[1].str();
        EXPECT_EQ(page->get_header_value("Content-Security-Policy"),
                  "default-src 'self'; connect-src 'self' ipc: http://" + host_ +
                      "; img-src 'self' data:; style-src 'self' 'unsafe-inline' 'nonce-" + nonce +
                      "'; script-src 'self'");
        EXPECT_EQ(page->body.find("__VEILMARK_STYLE_NONCE__"), std::string::npos);
        // "1" is what prepare_index_page puts in place of the shell marker (see the Csp test at
        // the end).
        EXPECT_NE(page->body.find("content=\"1\""), std::string::npos) << "the shell marker is filled in";
        EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");
        EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");
        EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
        EXPECT_EQ(page->get_header_value("Cross-Origin-Resource-Policy"), "same-origin");
        EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
        nonces.push_back(nonce);
    }
    EXPECT_NE(nonces[0], nonces[1]);
}

TEST_F(ServerTest, AssetsAreServedByteExactAndNothingElse) {
    httplib::Headers headers = {{"Cookie", cookie()}};
    const std::filesystem::path dir = VEILMARK_CONFIG_ASSET_DIR;
    // Every file under the asset folder must come back byte for byte. index.html is skipped
    // because its nonces change per response.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        std::string rel = "/" + std::filesystem::relative(entry.path(), dir).generic_string();
        if (rel == "/index.html") continue;  // nonces make it differ
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        auto got = client().Get(rel, headers);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->status, 200) << rel;
        EXPECT_EQ(got->body, bytes.str()) << rel;
    }
    // Escaping the folder, a name the store lacks, and a trailing slash after a file name all get
    // 404.
    for (const char* path : {"/../CMakeLists.txt", "/assets/../index.html", "/missing.js", "/index.html/"}) {
        auto got = client().Get(path, headers);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->status, 404) << path;
    }
    auto no_cookie = client().Get("/index.html");
    ASSERT_TRUE(no_cookie);
    EXPECT_EQ(no_cookie->status, 403);
    EXPECT_EQ(no_cookie->get_header_value("Access-Control-Allow-Origin"), "");

    // Another server on 127.0.0.1 may set a vm_auth of its own (cookies
    // ignore ports): ours among several still opens the page, in one Cookie
    // header or in two.
    struct CookieCase {
        httplib::Headers headers;
        int status;
    };
    const std::vector<CookieCase> cookies = {
        {{{"Cookie", "vm_auth=planted; " + cookie()}}, 200},
        {{{"Cookie", cookie() + "; vm_auth=planted"}}, 200},
        {{{"Cookie", "vm_auth=planted"}, {"Cookie", cookie()}}, 200},
        {{{"Cookie", "vm_auth=planted"}, {"Cookie", "vm_auth=other"}}, 403},
    };
    for (const CookieCase& c : cookies) {
        auto got = client().Get("/index.html", c.headers);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->status, c.status) << c.headers.begin()->second;
    }
}

// A client that takes Brotli gets the stored bytes as they are; any other
// gets them decoded. The index page (its nonces differ per response) always
// goes out decoded.
TEST_F(ServerTest, PageFilesGoOutCompressedToClientsThatTakeBrotli) {
    const std::filesystem::path dir = VEILMARK_CONFIG_ASSET_DIR;
    struct Case {
        const char* accept_encoding;
        bool brotli;
    };
    // br is matched case-insensitively; a q of zero, written in any form, refuses it; "brotli" is
    // not "br"; an empty value means the header is left out.
    const Case cases[] = {
        {"gzip, deflate, br, zstd", true}, {"BR", true},         {"gzip;q=1.0, br;q=0.5", true},
        {"br;q=0", false},                 {"br; q=0.000", false}, {"gzip, deflate", false},
        {"", false},                       {"brotli", false},
    };
    int files = 0;
    for (const EmbeddedAsset& entry : embedded_assets()) {
        // Embedded paths begin with "/"; dropping it joins the rest under the asset folder.
        std::ifstream in(dir / std::filesystem::path(entry.path.substr(1)), std::ios::binary);
        std::stringstream plain;
        plain << in.rdbuf();
        const std::string stored(reinterpret_cast<const char*>(entry.compressed.data()), entry.compressed.size());
        for (const Case& c : cases) {
            httplib::Headers headers = {{"Cookie", cookie()}};
            if (*c.accept_encoding != '\0') headers.emplace("Accept-Encoding", c.accept_encoding);
            httplib::Client raw = client();
            raw.set_decompress(false);  // the bytes as they come
            auto got = raw.Get(std::string(entry.path), headers);
            ASSERT_TRUE(got) << entry.path << " " << c.accept_encoding;
            ASSERT_EQ(got->status, 200) << entry.path;
            if (entry.path == "/index.html") {
                EXPECT_EQ(got->get_header_value("Content-Encoding"), "") << c.accept_encoding;
                EXPECT_NE(got->body.find("<style nonce=\""), std::string::npos);
                continue;
            }
            EXPECT_EQ(got->get_header_value("Vary"), "Accept-Encoding") << entry.path;
            EXPECT_EQ(got->get_header_value("Content-Type"), content_type_for(entry.path)) << entry.path;
            if (c.brotli) {
                EXPECT_EQ(got->get_header_value("Content-Encoding"), "br") << entry.path << " " << c.accept_encoding;
                // The body must be exactly the embedded compressed bytes, not a fresh compression.
                EXPECT_TRUE(got->body == stored) << entry.path << " " << c.accept_encoding;
            } else {
                EXPECT_EQ(got->get_header_value("Content-Encoding"), "") << entry.path << " " << c.accept_encoding;
                EXPECT_TRUE(got->body == plain.str()) << entry.path << " " << c.accept_encoding;
            }
        }
        ++files;
    }
    // The index page plus at least one other file, so both branches of the loop have run.
    EXPECT_GE(files, 2);
}

TEST_F(ServerTest, CallsAnswerOnTheStreamInCompletionOrder) {
    StreamReader& stream = open_stream();
    ASSERT_TRUE(stream.wait_for("event: hello\n"));
    std::string sid = stream.stream_id();
    ASSERT_FALSE(sid.empty()) << stream.text();
    // Five items: a slow blocking command, a quick one, an unknown one, an allowed window op and
    // one that is not allowed. 202 with the count means all five were taken; their answers come
    // only on the stream.
    auto accepted = post_batch(sid,
                               R"([{"id":1,"cmd":"start_core","args":{"elevated":true}},)"
                               R"({"id":2,"cmd":"app_info"},)"
                               R"({"id":3,"cmd":"nope","args":{}},)"
                               R"({"id":4,"window":"is_maximized","args":{}},)"
                               R"({"id":5,"window":"set_position","args":{}}])");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 202);
    EXPECT_EQ(accepted->body, "{\"accepted\":5}");
    // id 1 sleeps 300 ms, so once it has answered every other reply is already in the text.
    ASSERT_TRUE(stream.wait_for("data: {\"id\":1,"));
    std::string text = stream.text();
    auto at = [&](const std::string& fragment) { return text.find(fragment); };
    EXPECT_NE(at("event: reply\ndata: {\"id\":2,\"ok\":\"info\"}\n\n"), std::string::npos) << text;
    EXPECT_NE(at("data: {\"id\":3,\"err\":\"未知命令: nope\"}"), std::string::npos) << text;
    // The headless window reports not maximized, so is_maximized answers false.
    EXPECT_NE(at("data: {\"id\":4,\"ok\":false}"), std::string::npos) << text;
    EXPECT_NE(at("data: {\"id\":5,\"err\":\"不允许的窗口操作: set_position\"}"), std::string::npos) << text;
    EXPECT_LT(at("\"id\":2"), at("\"id\":1,\"ok\":true")) << "the slow blocking call answers last";
    // A further 100 ms for any duplicate to arrive; find equal to rfind then means each id appears
    // at most once, and the checks above showed each appears.
    std::this_thread::sleep_for(100ms);
    text = stream.text();
    for (int id = 1; id <= 5; ++id) {
        std::string key = "{\"id\":" + std::to_string(id) + ",";
        EXPECT_EQ(text.find(key), text.rfind(key)) << "answered exactly once: " << id;
    }
}

// Each case is refused with its own status, and none of them may run app_info or send a reply on
// the stream.
TEST_F(ServerTest, RefusedBatchesRunNothing) {
    StreamReader& stream = open_stream();
    ASSERT_TRUE(stream.wait_for("event: hello\n"));
    std::string sid = stream.stream_id();
    const std::string call = R"([{"id":1,"cmd":"app_info"}])";
    struct Case {
        const char* name;
        std::function<httplib::Result()> send;
        int status;
    };
    const std::vector<Case> cases = {
        {"unknown stream", [&] { return post_batch("feedface", call); }, 409},
        {"wrong type", [&] { return post_batch(sid, call, "text/plain"); }, 415},
        {"not an array", [&] { return post_batch(sid, R"({"id":1,"cmd":"app_info"})"); }, 400},
        {"item without id", [&] { return post_batch(sid, R"([{"cmd":"app_info"}])"); }, 400},
        {"both cmd and window", [&] { return post_batch(sid, R"([{"id":1,"cmd":"app_info","window":"close"}])"); }, 400},
        {"args not an object", [&] { return post_batch(sid, R"([{"id":1,"cmd":"app_info","args":[]}])"); }, 400},
        {"a good item then a bad one",
         [&] { return post_batch(sid, R"([{"id":1,"cmd":"app_info"},{"id":"2","cmd":"app_info"}])"); }, 400},
        {"no bridge header",
         [&] {
             // The same request without X-Veilmark-Bridge.
             return client().Post("/api/call", {{"Cookie", cookie()}, {"X-Veilmark-Stream", sid}}, call,
                                  "application/json");
         },
         403},
        {"foreign origin",
         [&] {
             return client().Post("/api/call",
                                  {{"Cookie", cookie()}, {"X-Veilmark-Bridge", "1"}, {"X-Veilmark-Stream", sid},
                                   {"Origin", "http://127.0.0.1:1"}},
                                  call, "application/json");
         },
         403},
        {"a malformed batch number",
         [&] {
             // "1 2" is not a single batch number.
             return client().Post("/api/call",
                                  {{"Cookie", cookie()}, {"X-Veilmark-Bridge", "1"}, {"X-Veilmark-Stream", sid},
                                   {"X-Veilmark-Batch", "1 2"}},
                                  call, "application/json");
         },
         400},
    };
    for (const Case& c : cases) {
        auto result = c.send();
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->status, c.status) << c.name;
    }
    // Over 8 MiB: refused on its declared length, before any of the body is
    // read (none is sent here; the answer comes all the same).
    const std::string oversized = "POST /api/call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                  "\r\nCookie: " + cookie() + "\r\nX-Veilmark-Bridge: 1\r\nX-Veilmark-Stream: " +
                                  sid + "\r\nContent-Type: application/json\r\nContent-Length: " +
                                  std::to_string(kMaxBatchBytes + 1) + "\r\n\r\n";
    // Sent raw: an HTTP client library would send a body matching the length; here the head alone
    // must bring the 413.
    EXPECT_EQ(raw_request_status(port_, oversized), 413) << "over 8 MiB";
    // Time for any call that was wrongly taken to run and answer.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(quick_runs_.load(), 0);
    EXPECT_EQ(stream.text().find("event: reply"), std::string::npos);
}

// The page sends a batch again, under the same number, when its connection
// failed before any reply; if the program took it the first time, its calls
// run once and answer once.
TEST_F(ServerTest, ABatchSentAgainRunsOnce) {
    StreamReader& stream = open_stream();
    ASSERT_TRUE(stream.wait_for("event: hello\n"));
    StreamReader& other = open_stream();  // takes over; the first stream's batches are still taken for a while
    ASSERT_TRUE(other.wait_for("event: hello\n"));
    // Posts with an explicit batch number in X-Veilmark-Batch.
    auto post = [&](const std::string& sid, const std::string& batch, const std::string& body) {
        httplib::Headers headers = {
            {"Cookie", cookie()}, {"X-Veilmark-Bridge", "1"}, {"X-Veilmark-Stream", sid}, {"X-Veilmark-Batch", batch}};
        return client().Post("/api/call", headers, body, "application/json");
    };
    const std::string sid = other.stream_id();
    struct Case {
        const char* name;
        std::string sid;
        std::string batch;
        std::string body;
    };
    // elevated false: start_core answers at once with false.
    const std::string first = R"([{"id":1,"cmd":"start_core","args":{"elevated":false}}])";
    // Batch 7 three times on the new stream runs once; batch 7 on the superseded stream is a run
    // of its own, so numbers are kept per stream; batch 8 runs. Every post still gets 202, so
    // blocking_runs_ must end at 3.
    const std::vector<Case> cases = {
        {"first", sid, "7", first},
        {"the same again", sid, "7", first},
        {"and once more", sid, "7", first},
        {"another stream's batch of that number", stream.stream_id(), "7",
         R"([{"id":3,"cmd":"start_core","args":{"elevated":false}}])"},
        {"the next batch", sid, "8", R"([{"id":2,"cmd":"start_core","args":{"elevated":false}}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = post(c.sid, c.batch, c.body);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 202);
        EXPECT_EQ(result->body, "{\"accepted\":1}");
    }
    // Calls reach the commands in the order the batches came: once the last
    // one has answered, every earlier run has started.
    ASSERT_TRUE(other.wait_for("data: {\"id\":2,\"ok\":false}"));
    // Waits for every blocking run to finish before counting them.
    ASSERT_TRUE(blocking_.wait_idle(10s));
    EXPECT_EQ(blocking_runs_.load(), 3);
    // The reply to id 1 appears once on the new stream although batch 7 was posted three times.
    EXPECT_EQ(count_of(other.text(), "data: {\"id\":1,\"ok\":false}"), 1u) << other.text();
    // Without a number every batch runs, as before.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(post_batch(sid, R"([{"id":9,"cmd":"app_info"}])"));
    const auto waited = Clock::now();
    // Polls every 10 ms, for up to 10 s, until both unnumbered batches have answered.
    while (count_of(other.text(), "data: {\"id\":9,") < 2 && Clock::now() - waited < 10s)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(quick_runs_.load(), 2);
}

TEST_F(ServerTest, NewerStreamTakesOverAndBufferedEventsWait) {
    // Emitted before any stream exists: the test expects open-about to be kept and delivered to
    // the first stream, and the first key-capture never to appear on it.
    hub_->emit("open-about", json::Value(nullptr));
    hub_->emit("key-capture", json::Value(nullptr));  // no stream: dropped
    StreamReader& first = open_stream();
    ASSERT_TRUE(first.wait_for("event: emit\ndata: {\"event\":\"open-about\",\"payload\":null}\n\n"));
    EXPECT_EQ(first.text().find("key-capture"), std::string::npos);
    std::string first_sid = first.stream_id();

    // A second stream supersedes the first: the first receives superseded and then ends, and the
    // buffered event is not sent a second time.
    StreamReader& second = open_stream();
    ASSERT_TRUE(second.wait_for("event: hello\n"));
    ASSERT_TRUE(first.wait_for("event: superseded\ndata: {}\n\n"));
    EXPECT_TRUE(first.wait_ended());
    EXPECT_EQ(second.text().find("open-about"), std::string::npos) << "buffered events go out once";

    hub_->emit("key-capture", json::Value(1));
    ASSERT_TRUE(second.wait_for("\"event\":\"key-capture\""));
    // A batch for the superseded stream is still accepted; its reply is dropped.
    auto late = post_batch(first_sid, R"([{"id":9,"cmd":"app_info"}])");
    ASSERT_TRUE(late);
    EXPECT_EQ(late->status, 202);
    // Time for a wrongly routed reply to arrive; id 9 must not appear on the current stream.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(second.text().find("\"id\":9"), std::string::npos);
}

// ---- The request head's limits and the end of refused connections ----

TEST_F(ServerTest, OversizedHeadsAreRefusedBeforeTheyAreRead) {
    const std::string start = "GET / HTTP/1.1\r\nHost: " + host_ + "\r\n";
    std::string many_lines = start;
    // kMaxHeaderCount + 1 extra header lines, which with Host is two over the count.
    for (std::size_t i = 0; i <= kMaxHeaderCount; ++i) many_lines += "X-" + std::to_string(i) + ": 1\r\n";
    std::string many_bytes = start;
    while (many_bytes.size() < start.size() + kMaxHeaderBytes) many_bytes += "X-Pad: " + std::string(1000, 'p') + "\r\n";
    struct Case {
        const char* name;
        std::string head;  // sent without the blank line that would end it
        const char* status;
    };
    const std::vector<Case> cases = {
        {"request line without end", "GET /" + std::string(4 * 1024 * 1024, 'a'), "HTTP/1.1 414 "},
        {"one header line without end", start + "X-Long: " + std::string(4 * 1024 * 1024, 'b'), "HTTP/1.1 431 "},
        {"header bytes", many_bytes, "HTTP/1.1 431 "},
        {"header lines", many_lines, "HTTP/1.1 431 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(port_);
        ASSERT_TRUE(connection.connected());
        const auto started = Clock::now();
        connection.send_until_answered(c.head);
        const auto got = connection.receive_until_end(5s);
        EXPECT_TRUE(got.bytes.starts_with(c.status)) << got.bytes.substr(0, 200);
        EXPECT_TRUE(got.ended) << "the connection is closed after the refusal";
        // Under 4 s: the refusal comes while the head is still arriving, not after the whole 4
        // MiB.
        EXPECT_LT(ms_since(started), 4000);
    }
    // Heads within the limits are served: the longest line, the most lines.
    std::string longest = "GET /" + std::string(kMaxRequestLineBytes - 16, 'a') + " HTTP/1.1\r\n";
    ASSERT_EQ(longest.size(), kMaxRequestLineBytes);
    std::string most_lines = longest + "Host: " + host_ + "\r\n";
    // Host plus kMaxHeaderCount - 1 more lines is exactly kMaxHeaderCount header lines.
    for (std::size_t i = 1; i < kMaxHeaderCount; ++i) most_lines += "X-" + std::to_string(i) + ": 1\r\n";
    RawConnection connection(port_);
    ASSERT_TRUE(connection.send(most_lines + "\r\n"));
    const auto got = connection.receive_until_end(5s);
    // A 403 shows the head was read whole and reached the gate instead of being refused for its
    // size.
    EXPECT_TRUE(got.bytes.starts_with("HTTP/1.1 403 ")) << got.bytes.substr(0, 200) << " (no cookie: the gate refuses)";
}

TEST_F(ServerTest, HeadsThatDoNotArriveInTimeLoseTheirConnection) {
    struct Case {
        const char* name;
        std::string sent_at_once;
        // A trickled byte does not move the deadline: the connection must end within -300/+1500 ms
        // of kRequestHeadDeadline from the connect.
        bool trickle;  // then one header byte every 200 ms
    };
    const std::vector<Case> cases = {
        {"nothing sent", "", false},
        {"request line then a header byte at a time", "GET / HTTP/1.1\r\n", true},
        {"a request line byte at a time", "", true},
    };
    const auto deadline = kRequestHeadDeadline.count();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(port_);
        ASSERT_TRUE(connection.connected());
        const auto started = Clock::now();
        connection.send(c.sent_at_once);
        bool ended = false;
        while (!ended && ms_since(started) < deadline + 3000) {
            // One byte per turn, "G" to extend the request line, "X" to extend a header; the 200
            // ms wait for an answer paces it. A failed send means the server has already gone.
            if (c.trickle && !connection.send(c.sent_at_once.empty() ? "G" : "X")) break;
            if (connection.readable(200ms)) ended = connection.receive_until_end(100ms).ended;
        }
        // A last short read in case the end came after the loop's final check.
        if (!ended) ended = connection.receive_until_end(100ms).ended;
        EXPECT_TRUE(ended);
        EXPECT_GE(ms_since(started), deadline - 300);
        EXPECT_LT(ms_since(started), deadline + 1500);
    }
}

TEST_F(ServerTest, ARefusedRequestEndsItsConnection) {
    // What follows a refused request on the same connection is never read
    // as a request of its own: here a whole second request, sent as the
    // refused one's body or right behind it.
    const std::string smuggled = "GET /index.html HTTP/1.1\r\nHost: " + host_ + "\r\nCookie: " + cookie() + "\r\n\r\n";
    StreamReader& stream = open_stream();
    ASSERT_TRUE(stream.wait_for("event: hello\n"));
    const std::string call_head = "POST /api/call HTTP/1.1\r\nHost: " + host_ + "\r\nCookie: " + cookie() +
                                  "\r\nX-Veilmark-Bridge: 1\r\nX-Veilmark-Stream: " + stream.stream_id() + "\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        const char* status;
    };
    const std::vector<Case> cases = {
        {"wrong content type, the body a request",
         call_head + "Content-Type: text/plain\r\nContent-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n" +
             smuggled,
         "HTTP/1.1 415 "},
        {"too long a body announced", call_head + "Content-Type: application/json\r\nContent-Length: " +
                                          std::to_string(kMaxBatchBytes + 1) + "\r\n\r\n" + smuggled,
         "HTTP/1.1 413 "},
        {"no cookie, a request behind it", "GET / HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n" + smuggled, "HTTP/1.1 403 "},
        {"an accepted batch, a request behind it",
         call_head + "Content-Type: application/json\r\nContent-Length: 27\r\n\r\n" + R"([{"id":7,"cmd":"app_info"}])" +
             smuggled,
         "HTTP/1.1 202 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(port_);
        ASSERT_TRUE(connection.send(c.bytes));
        const auto got = connection.receive_until_end(5s);
        EXPECT_TRUE(got.bytes.starts_with(c.status)) << got.bytes.substr(0, 200);
        // One status line only: the bytes behind the first request were never served.
        EXPECT_EQ(count_of(got.bytes, "HTTP/1.1 "), 1u) << got.bytes.substr(0, 400);
        EXPECT_NE(got.bytes.find("Connection: close\r\n"), std::string::npos) << got.bytes.substr(0, 400);
        EXPECT_TRUE(got.ended);
    }
}

TEST_F(ServerTest, ACallWithoutALengthIsRefused) {
    StreamReader& stream = open_stream();
    ASSERT_TRUE(stream.wait_for("event: hello\n"));
    const std::string call = "POST /api/call HTTP/1.1\r\nHost: " + host_ + "\r\nCookie: " + cookie() +
                             "\r\nX-Veilmark-Bridge: 1\r\nX-Veilmark-Stream: " + stream.stream_id() +
                             "\r\nContent-Type: application/json\r\n\r\n" + R"([{"id":1,"cmd":"app_info"}])";
    // Without a length the body could only end with the connection. Refused
    // at once; and a client that ends its side after the body (which leaves
    // the server no way to answer it) still runs nothing.
    for (const bool end_sending : {false, true}) {
        SCOPED_TRACE(end_sending ? "the client ends its side" : "the client waits");
        RawConnection connection(port_);
        ASSERT_TRUE(connection.send(call));
        if (end_sending) connection.finish_sending();
        const auto started = Clock::now();
        const auto got = connection.receive_until_end(8s);
        // Both ways the server ends the connection; only the client that waits can still read the
        // 411, within 2 s.
        EXPECT_TRUE(got.ended);
        if (!end_sending) {
            EXPECT_TRUE(got.bytes.starts_with("HTTP/1.1 411 ")) << got.bytes.substr(0, 300);
            EXPECT_LT(ms_since(started), 2000);
        }
    }
    std::this_thread::sleep_for(200ms);
    // Neither variant may have run the call.
    EXPECT_EQ(quick_runs_.load(), 0);
    EXPECT_EQ(stream.text().find("event: reply"), std::string::npos);
}

TEST_F(ServerTest, SlowClientsDoNotHoldThePageOff) {
    StreamReader& stream = open_stream();
    ASSERT_TRUE(stream.wait_for("event: hello\n"));
    const std::string sid = stream.stream_id();
    // More slow clients than the server has threads, each sending its head
    // a byte every 300 ms and connecting again whenever it is dropped.
    std::atomic<bool> stop{false};
    std::atomic<int> connections{0};
    std::vector<std::thread> slow;
    // 24 threads, each sending one head byte and then waiting up to 300 ms for an answer; any
    // readable state means it was dropped, and the thread connects again.
    for (int i = 0; i < 24; ++i) {
        slow.emplace_back([&] {
            const std::string head = "GET / HTTP/1.1\r\nHost: " + host_ + "\r\nX-Slow: " + std::string(200, 's');
            while (!stop) {
                RawConnection connection(port_);
                if (!connection.connected()) continue;
                ++connections;
                for (std::size_t at = 0; !stop && at < head.size(); ++at) {
                    if (!connection.send(head.substr(at, 1))) break;
                    if (connection.readable(300ms)) break;  // dropped
                }
            }
        });
    }
    while (connections < 24) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(500ms);

    httplib::Client page("127.0.0.1", port_);
    page.set_read_timeout(10, 0);
    const auto started = Clock::now();
    auto answered = page.Post("/api/call",
                              {{"Cookie", cookie()}, {"X-Veilmark-Bridge", "1"}, {"X-Veilmark-Stream", sid}},
                              R"([{"id":1,"cmd":"app_info"}])", "application/json");
    const auto took = ms_since(started);
    stop = true;
    for (std::thread& t : slow) t.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 202);
    // The call must be answered within the head deadline plus 1.5 s, although every slow client
    // holds a connection.
    EXPECT_LT(took, kRequestHeadDeadline.count() + 1500) << "the page waited behind the slow clients";
    EXPECT_TRUE(stream.wait_for("data: {\"id\":1,\"ok\":\"info\"}"));

    // A flood of idle connections: they wait without a thread, so the page
    // is served at once.
    const httplib::Headers call_headers = {{"Cookie", cookie()}, {"X-Veilmark-Bridge", "1"}, {"X-Veilmark-Stream", sid}};
    auto page_call = [&](int id) {
        httplib::Client page_client("127.0.0.1", port_);
        page_client.set_read_timeout(10, 0);
        return page_client.Post("/api/call", call_headers, "[{\"id\":" + std::to_string(id) + ",\"cmd\":\"app_info\"}]",
                                "application/json");
    };
    using Flood = std::vector<std::unique_ptr<RawConnection>>;
    int next_id = 2;
    // 64, then 256 connections that never send. Each round uses the next id, and its connections
    // are closed when flood leaves scope at the end of the round.
    for (const int idle : {64, 256}) {
        SCOPED_TRACE(std::to_string(idle) + " idle connections");
        Flood flood;
        for (int i = 0; i < idle; ++i) flood.push_back(std::make_unique<RawConnection>(port_));
        std::this_thread::sleep_for(300ms);
        const int id = next_id++;
        const auto flood_started = Clock::now();
        auto flooded = page_call(id);
        const auto flood_took = ms_since(flood_started);
        ASSERT_TRUE(flooded) << httplib::to_string(flooded.error());
        EXPECT_EQ(flooded->status, 202);
        EXPECT_LT(flood_took, kRequestHeadDeadline.count() + 1500) << "the page waited behind the idle connections";
        EXPECT_TRUE(stream.wait_for("data: {\"id\":" + std::to_string(id) + ",\"ok\":\"info\"}"));
    }
}

// A batch as the page sends it: again after 0.4 s and then 2 s when its
// connection ended before any reply.
httplib::Result post_like_the_page(std::uint16_t port, const httplib::Headers& headers, const std::string& body) {
    auto once = [&] {
        httplib::Client page("127.0.0.1", port);
        page.set_read_timeout(10, 0);
        return page.Post("/api/call", headers, body, "application/json");
    };
    httplib::Result tried = once();
    for (const auto pause : {400ms, 2000ms}) {
        if (tried) break;
        std::this_thread::sleep_for(pause);
        tried = once();
    }
    return tried;
}

// A local program that keeps hundreds of connections open without a word,
// connecting again as each is dropped, neither holds the page off nor makes
// its requests fail.
TEST_F(ServerTest, SilentReconnectingConnectionsLeaveThePageServed) {
    StreamReader& stream = open_stream();
    ASSERT_TRUE(stream.wait_for("event: hello\n"));
    const httplib::Headers headers = {
        {"Cookie", cookie()}, {"X-Veilmark-Bridge", "1"}, {"X-Veilmark-Stream", stream.stream_id()}};
    constexpr std::size_t kSilent = 600;
    SilentFlood flood(port_, kSilent);
    // Every one has been dropped at least once, and connected again.
    const auto waited = Clock::now();
    while (flood.opened() < 2 * kSilent && Clock::now() - waited < 60s) std::this_thread::sleep_for(20ms);
    ASSERT_GE(flood.opened(), 2 * kSilent) << "the flood did not get going";
    // Five calls in turn, each retried like the page, must all be accepted and answered on the
    // stream.
    for (int id = 1; id <= 5; ++id) {
        SCOPED_TRACE("call " + std::to_string(id));
        auto answered = post_like_the_page(port_, headers, "[{\"id\":" + std::to_string(id) + ",\"cmd\":\"app_info\"}]");
        ASSERT_TRUE(answered) << httplib::to_string(answered.error());
        EXPECT_EQ(answered->status, 202);
        EXPECT_TRUE(stream.wait_for("data: {\"id\":" + std::to_string(id) + ",\"ok\":\"info\"}"));
    }
    // The page itself loads too.
    httplib::Client page("127.0.0.1", port_);
    page.set_read_timeout(10, 0);
    auto index = page.Get("/", {{"Cookie", cookie()}});
    ASSERT_TRUE(index) << httplib::to_string(index.error());
    EXPECT_EQ(index->status, 200);
}

// At rest every thread of the server waits without a time limit (the
// listening thread in accept(), the watcher of waiting connections and the
// serving threads until woken), so a stop that failed to wake one would wait
// for ever: the bound only has to be finite. A stop that hangs fails here
// instead of holding the test to its time limit.
TEST_F(ServerTest, AnIdleServerStopsAtOnce) {
    std::this_thread::sleep_for(200ms);
    // The stop runs on its own thread, so this test can give up after 10 s instead of hanging.
    auto stopped = std::async(std::launch::async, [server = server_.get()] { server->stop(); });
    if (stopped.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "stop waited for something that does not come";
        // The stop still runs; this process ends with the test.
        (void)server_.release();
        // The future of std::async waits for its task in its destructor; moving it to the heap and
        // never freeing it keeps this test from blocking there.
        new auto(std::move(stopped));
    }
}

// The processor time of this whole process so far, in seconds.
double process_cpu_seconds() {
    timespec now{};
    // CPU time of every thread of the process together.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double thread_cpu_seconds() {
    timespec now{};
    // CPU time of the calling thread only.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// At rest nothing of the server runs: a thread that looks for work and looks
// again (a listener polling without a wait) keeps a core about as busy as a
// thread that only spins. Measured side by side over the same idle time, so
// that a busy machine slows both alike.
TEST_F(ServerTest, AnIdleServerUsesNoProcessorTime) {
    // Precondition: what starting the server set going has run (a quiet
    // quarter second), waited for up to 20 s.
    const auto waited = Clock::now();
    // Waits, up to 20 s, for a quarter second in which the whole process used less than 20 ms of
    // CPU.
    while (Clock::now() - waited < 20s) {
        const double before = process_cpu_seconds();
        std::this_thread::sleep_for(250ms);
        if (process_cpu_seconds() - before < 0.02) break;
    }
    std::atomic<bool> stop_spinning{false};
    std::atomic<double> spun{0.0};
    const double before = process_cpu_seconds();
    std::thread spinner([&] {
        const double start = thread_cpu_seconds();
        while (!stop_spinning.load(std::memory_order_relaxed)) {
        }
        spun = thread_cpu_seconds() - start;
    });
    std::this_thread::sleep_for(2s);
    stop_spinning = true;
    spinner.join();
    // What the rest of the process used in the same 2 s. With 2.0 s spun the server must stay
    // under 0.4 s.
    const double server_used = process_cpu_seconds() - before - spun.load();
    // Without this, a spinner that was never scheduled would make any server use look large.
    ASSERT_GT(spun.load(), 0.02) << "the spinning thread got no processor time to compare with";
    EXPECT_LT(server_used, spun.load() / 5) << "the idle server ran " << server_used << " s while a spinning thread ran "
                                            << spun.load() << " s";
}

// The room where accepted connections wait, on its own: connections from a
// plain loopback listener.
class LoopbackListener {
public:
    LoopbackListener() {
#ifdef _WIN32
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
#endif
        socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // The value-initialized port is 0, so bind lets the system choose one and getsockname
        // reads it back.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        ::listen(socket_, 64);
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackListener() { close_raw(socket_); }
    [[nodiscard]] std::uint16_t port() const { return port_; }
    // Connects a client and accepts it: the client's end and the accepted one.
    std::pair<std::unique_ptr<RawConnection>, ConnectionRoom::Socket> pair() {
        auto client = std::make_unique<RawConnection>(port_);
        const RawSocket accepted = ::accept(socket_, nullptr, nullptr);
        return {std::move(client), static_cast<ConnectionRoom::Socket>(accepted)};
    }

private:
    RawSocket socket_ = kNoSocket;
    std::uint16_t port_ = 0;
};

// Records what the room hands to its serving threads, and holds each serving
// thread until let go.
struct ServeLog {
    std::mutex mutex;
    std::condition_variable changed;
    // head_from is the time the room passed for the start of the head's deadline.
    std::vector<std::pair<ConnectionRoom::Socket, Clock::time_point>> served;  // socket, head_from
    std::vector<Clock::time_point> taken_at;
    // Starts true, so the first connection served keeps the room's only serving thread until
    // let_go().
    bool hold = true;

    ConnectionRoom::Serve serve() {
        // Records the connection and when it was taken, wakes waiters, then blocks while hold is
        // set; the socket is closed only after release.
        return [this](ConnectionRoom::Socket socket, Clock::time_point head_from) {
            std::unique_lock lock(mutex);
            served.emplace_back(socket, head_from);
            taken_at.push_back(Clock::now());
            changed.notify_all();
            changed.wait(lock, [&] { return !hold; });
            lock.unlock();
            close_raw(static_cast<RawSocket>(socket));
        };
    }
    bool wait_served(std::size_t count, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return served.size() >= count; });
    }
    // Releases every held serve, and any served afterwards passes without waiting.
    void let_go() {
        std::lock_guard lock(mutex);
        hold = false;
        changed.notify_all();
    }
};

TEST(ConnectionRoom, SilentConnectionsHoldNoThreadAndTheRoomHasABound) {
    LoopbackListener listener;
    ServeLog log;
    // One serving thread, room for four silent connections and eight that have spoken; the 60 s
    // deadline keeps time from dropping any.
    ConnectionRoom::Limits limits;
    limits.serving_threads = 1;
    limits.max_silent = 4;
    limits.max_spoken = 8;
    limits.head_deadline = 60s;  // nothing is due during the test
    auto room = ConnectionRoom::open(limits, log.serve());
    ASSERT_TRUE(room);

    std::vector<std::unique_ptr<RawConnection>> clients;
    for (int i = 0; i < 6; ++i) {
        auto [client, accepted] = listener.pair();
        ASSERT_TRUE(client->connected());
        room->admit(accepted, Clock::now());
        clients.push_back(std::move(client));
    }
    // The two beyond the bound are closed at once; the four stay.
    for (int i = 4; i < 6; ++i) EXPECT_TRUE(clients[i]->receive_until_end(10s).ended) << "connection " << i;
    // The four within the bound are neither closed nor answered.
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(clients[i]->readable(0ms)) << "connection " << i;
    EXPECT_EQ(room->silent_count(), 4u);

    // One that speaks is served although the others still wait silent, and
    // another that speaks waits for the one thread, which the first holds.
    ASSERT_TRUE(clients[2]->send("G"));
    ASSERT_TRUE(log.wait_served(1));
    ASSERT_TRUE(clients[0]->send("G"));
    const auto queued = Clock::now();
    while (room->spoken_count() < 1 && Clock::now() - queued < 10s) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(room->spoken_count(), 1u);
    EXPECT_EQ(room->silent_count(), 2u);
    log.let_go();
    ASSERT_TRUE(log.wait_served(2));
    // Clients 1 and 3 never spoke, so stopping must close them.
    room->stop();
    // Stopping closes the ones still waiting.
    for (int i : {1, 3}) EXPECT_TRUE(clients[i]->receive_until_end(10s).ended) << "connection " << i;
}

TEST(ConnectionRoom, SilentOnesAreDroppedWhenDueAndSpokenOnesServedHoweverLate) {
    LoopbackListener listener;
    ServeLog log;
    ConnectionRoom::Limits limits;
    // One thread, a 300 ms head deadline and a 200 ms grace for a connection that spoke but waited
    // for a thread.
    limits.serving_threads = 1;
    limits.head_deadline = 300ms;
    limits.spoken_grace = 200ms;
    auto room = ConnectionRoom::open(limits, log.serve());
    ASSERT_TRUE(room);

    // A client that spoke holds the one thread.
    auto [busy, busy_accepted] = listener.pair();
    ASSERT_TRUE(busy->send("G"));
    room->admit(busy_accepted, Clock::now());
    ASSERT_TRUE(log.wait_served(1));

    // One that stays silent is dropped once due; one that spoke waits for the
    // thread past its own deadline and is still served, with the grace.
    auto [silent, silent_accepted] = listener.pair();
    auto [spoken, spoken_accepted] = listener.pair();
    ASSERT_TRUE(spoken->send("GET / HTTP/1.1\r\n"));
    const auto admitted = Clock::now();
    room->admit(silent_accepted, admitted);
    room->admit(spoken_accepted, admitted);
    EXPECT_TRUE(silent->receive_until_end(10s).ended);
    // Dropped no earlier than the deadline, with 20 ms allowed for clock steps.
    EXPECT_GE(ms_since(admitted), 300 - 20);
    EXPECT_FALSE(spoken->readable(0ms)) << "the spoken one waits for a thread, open";
    log.let_go();
    ASSERT_TRUE(log.wait_served(2));
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.served[1].first, spoken_accepted);
    // The deadline handed to serve leaves at least the grace after the thread took it. Admitted at
    // t0 and taken at t0+400 ms, head_from must be at least t0+300 ms, since 300 + 300 ≥ 400 +
    // 200, 5 ms allowed.
    EXPECT_GE(log.served[1].second + limits.head_deadline, log.taken_at[1] + limits.spoken_grace - 5ms)
        << "its head got the grace";
}

TEST(Csp, PolicyListsEveryNonceInOrder) {
    // The port goes into connect-src, and the nonces are listed in the order given.
    EXPECT_EQ(content_security_policy(5, {1, 22}),
              "default-src 'self'; connect-src 'self' ipc: http://127.0.0.1:5; img-src 'self' data:; "
              "style-src 'self' 'unsafe-inline' 'nonce-1' 'nonce-22'; script-src 'self'");
    std::uint8_t next = 0;
    // Yields 1, 2, 3 … byte by byte, so the two nonces drawn from it differ.
    RandomSource counting = [&](std::span<std::uint8_t> out) {
        for (auto& b : out) b = ++next;
    };
    PreparedPage page = prepare_index_page("a__VEILMARK_STYLE_NONCE__b__VEILMARK_STYLE_NONCE__c__VEILMARK_SHELL__", counting);
    ASSERT_EQ(page.style_nonces.size(), 2u);
    EXPECT_NE(page.style_nonces[0], page.style_nonces[1]);
    // Each placeholder is replaced by its own nonce in order, and the shell marker becomes "1".
    EXPECT_EQ(page.html, "a" + std::to_string(page.style_nonces[0]) + "b" + std::to_string(page.style_nonces[1]) + "c1");
}

}  // namespace
}  // namespace veilmark::config
