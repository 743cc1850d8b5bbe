// The fake update service: serves scripted replies on any method and path,
// records every request, and takes its orders under "/__control/".
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "http_wire.hpp"
#include "script_book.hpp"
#include "socket_io.hpp"

namespace veilmark::fake_service {

// Control routes (JSON over HTTP on the service's own port):
//   POST /__control/script    queue replies for a route (see decode_script)
//   GET  /__control/requests  every recorded request, in order
//   POST /__control/reset     forget scripts and records
//   POST /__control/quit      end the program
inline constexpr std::string_view kControlPrefix = "/__control/";

class FakeService {
public:
    // `on_quit` runs after the reply to POST /__control/quit has been sent.
    explicit FakeService(std::function<void()> on_quit);

    // Serves one connection until the client closes it, a reply closes it,
    // or it breaks. Runs on the connection's own thread.
    void serve(Connection connection);

    [[nodiscard]] ScriptBook& book() { return book_; }

private:
    enum class After { KeepOpen, Closed };

    After answer_control(Connection& connection, const HttpRequest& request, const std::string& path);
    After answer_scripted(Connection& connection, const HttpRequest& request, const Reply& reply);
    [[nodiscard]] std::int64_t elapsed_ms() const;

    std::function<void()> on_quit_;
    ScriptBook book_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace veilmark::fake_service
