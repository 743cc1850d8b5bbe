// Starting, restarting, stopping and querying core: start_core,
// restart_core, quit_core and core_status, over a port to the system so the
// decisions can be tested without it.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "veilmark/common/pipe_protocol.hpp"
#include "veilmark/core/ipc/pipe_client.hpp"

namespace veilmark::config {

struct CoreControlPort {
    // The program folder's Veilmark.exe, or the "core program missing" text.
    std::function<std::expected<std::filesystem::path, std::string>()> core_exe_path;
    // Starts the program detached, with no argument or exactly one.
    std::function<std::expected<void, std::string>(const std::filesystem::path&, std::optional<std::string>)>
        spawn_detached;
    // The shell's "runas" start; false when refused.
    std::function<bool(const std::filesystem::path&, std::string_view parameters)> relaunch_elevated;
    // The pipe with the default client (25 attempts).
    std::function<std::expected<Response, std::string>(const Command&)> notify;
    // The pipe with one attempt.
    std::function<std::expected<Response, PipeClientError>(const Command&)> send_once;
    std::function<void(std::chrono::milliseconds)> sleep;
};

// The port to the real system. An elevated program starts an elevated core
// directly: it has the rights already, and the shell's "runas" would go
// through class handlers that the user's other programs may change.
CoreControlPort system_core_control(bool already_elevated);

// Pause between asking core to quit and starting the new one.
inline constexpr std::chrono::milliseconds kRestartPause{400};

Answer start_core(const CoreControlPort& port, bool elevated);
Answer restart_core(const CoreControlPort& port, bool elevated);
Answer quit_core(const CoreControlPort& port);
Answer core_status(const CoreControlPort& port);

// CoreStatus {running, hidden, elevated, monitoring, auto_hide_enabled}.
json::Value core_status_value(const std::optional<Response::Status>& status);

void install_core_control(Dispatcher& dispatcher, CoreControlPort port);

// The "core program missing" text in the current language, naming Veilmark.exe.
std::string core_missing_text();

}  // namespace veilmark::config
