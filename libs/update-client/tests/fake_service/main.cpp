// fake_update_service: a stand-in for the maker's update service on
// 127.0.0.1, for the tests of the update-service client.
//
//   fake_update_service [--port N] [--port-file PATH] [--parent-pid PID]
//
// Listens on 127.0.0.1:N (any free port when N is 0 or not given), then
// writes the port as the only line of PATH. Ends when the process PID ends
// or on POST /__control/quit.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "fake_service.hpp"
#include "process_platform.hpp"
#include "socket_io.hpp"

namespace {

using namespace veilmark::fake_service;

struct Options {
    std::uint16_t port = 0;
    std::optional<std::filesystem::path> port_file;
    std::optional<std::uint32_t> parent_pid;
};

// Succeeds only when the whole text is a number that fits Number. Empty text fails, and so does
// 70000 for uint16_t.
template <typename Number>
std::optional<Number> parse_number(const std::string& text) {
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Arguments come in name and value pairs. A missing value, an unknown name or a bad number returns
// nullopt, which makes main print the usage and exit with 2. A name given twice keeps its last
// value.
std::optional<Options> parse_options(const std::vector<std::string>& arguments) {
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        if (i + 1 >= arguments.size()) return std::nullopt;
        const std::string& value = arguments[++i];
        if (name == "--port") {
            auto port = parse_number<std::uint16_t>(value);
            if (!port) return std::nullopt;
            options.port = *port;
        } else if (name == "--port-file") {
            // The argument bytes are read as UTF-8 when the path is built.
            options.port_file = std::filesystem::path(std::u8string(value.begin(), value.end()));
        } else if (name == "--parent-pid") {
            options.parent_pid = parse_number<std::uint32_t>(value);
            if (!options.parent_pid) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// Written under another name and renamed, so that a reader never sees half a line.
bool publish_port(const std::filesystem::path& file, std::uint16_t port) {
    std::filesystem::path partial = file;
    partial += ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << port << '\n';
        // When the write or the flush fails, false is returned and the partial file may be left
        // behind.
        if (!out.flush()) return false;
    }
    std::error_code error;
    std::filesystem::rename(partial, file, error);
    return !error;
}

// Flushes stdio and then ends the process without running destructors or atexit handlers, while
// detached threads may still be using service.
[[noreturn]] void end_program(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
    exit_on_fault();
    const auto options = parse_options(program_arguments(argc, argv));
    if (!options) {
        std::fprintf(stderr, "usage: fake_update_service [--port N] [--port-file PATH] [--parent-pid PID]\n");
        return 2;
    }

    // Listening starts before the port is published, so a client that reads the port file can
    // connect at once.
    auto listener = Listener::open_loopback(options->port);
    if (!listener) {
        std::fprintf(stderr, "fake_update_service: %s\n", listener.error().c_str());
        return 1;
    }

    // The watcher thread ends the program with code 0 once the given process is gone.
    if (options->parent_pid) {
        std::thread([pid = *options->parent_pid] {
            wait_for_process_end(pid);
            end_program(0);
        }).detach();
    }

    // A quit request ends the process through end_program.
    FakeService service([] { end_program(0); });

    if (options->port_file && !publish_port(*options->port_file, listener->port())) {
        std::fprintf(stderr, "fake_update_service: cannot write the port file\n");
        return 1;
    }
    std::printf("fake_update_service listening on 127.0.0.1:%u\n", static_cast<unsigned>(listener->port()));
    std::fflush(stdout);

    for (;;) {
        auto connection = listener->accept();
        if (!connection) {
            std::fprintf(stderr, "fake_update_service: %s\n", connection.error().c_str());
            end_program(1);
        }
        // Each connection runs on its own detached thread. They all share service by reference,
        // which stays valid because this loop never returns.
        std::thread([&service, accepted = std::move(*connection)]() mutable {
            service.serve(std::move(accepted));
        }).detach();
    }
}
