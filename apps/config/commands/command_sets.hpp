// The command bodies, installed into the dispatcher by concern. Each set
// lives in its own file; the program installs them all at start-up.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"

namespace veilmark::config {

class EventHub;
class CaptureState;

// What the bodies may use of the running program.
struct CommandContext {
    EventHub* hub = nullptr;        // events to the page; null in tests without a page
    std::vector<std::string> args;  // the program's own arguments, path first
    // Key capture, shared with the window's focus handling; null: the
    // key-capture commands keep a state of their own.
    std::shared_ptr<CaptureState> key_capture;
    // The process of the settings window (the browser's), asked when a key
    // capture starts; unset or 0: this program's own.
    std::function<std::uint32_t()> window_process_id;
    // How folders and links open; unset: the shell's "open" verb. An
    // elevated program opens them without the shell.
    std::function<std::expected<void, std::string>(const std::filesystem::path&)> open_folder;
    std::function<std::expected<void, std::string>(const std::string&)> open_link;
    // This program runs elevated: an elevated core is started directly,
    // without the shell's "runas".
    bool elevated = false;
};

// Window list and icons, showing and hiding windows, freezing and resuming.
void install_window_commands(Dispatcher& dispatcher, const CommandContext& context);
// Loading and saving the configuration, autostart, hotkey monitoring,
// power statistics, built-in lists and the window backdrop.
void install_settings_commands(Dispatcher& dispatcher, const CommandContext& context);
// Logs, folders, links and regular-expression breadth.
void install_maintenance_commands(Dispatcher& dispatcher, const CommandContext& context);
// Key capture, key labels and hotkey checks.
void install_key_capture_commands(Dispatcher& dispatcher, const CommandContext& context);
// The update service: links, update check, announcements, feedback, log upload.
void install_service_commands(Dispatcher& dispatcher, const CommandContext& context);
// Analytics: track, consent, flush.
void install_analytics_commands(Dispatcher& dispatcher, const CommandContext& context);

// All of the sets above, plus the quick and core-control commands.
void install_all_commands(Dispatcher& dispatcher, const CommandContext& context);

}  // namespace veilmark::config
