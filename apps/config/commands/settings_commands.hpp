// Loading and saving the configuration, core's autostart and hotkey
// monitoring, the power statistics, the built-in whitelist and the window
// backdrop. The bodies reach the system through SettingsPort, so that the
// decisions run natively against fakes.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "veilmark/common/json.hpp"
#include "veilmark/common/pipe_protocol.hpp"
#include "veilmark/common/power_stats.hpp"
#include "veilmark/core/ipc/pipe_client.hpp"
#include "veilmark/core/shell/autostart.hpp"

namespace veilmark::config {

struct SettingsPort {
    // The data folder, resolved anew for every call.
    std::function<std::filesystem::path()> data_dir;
    // The folder of the running program (core's Veilmark.exe lies there).
    std::function<std::filesystem::path()> program_dir;
    // The pipe with the default client (25 attempts).
    std::function<std::expected<Response, std::string>(const Command&)> notify;
    // The same, keeping the failure's system code.
    std::function<std::expected<Response, PipeClientError>(const Command&)> send;
    // The pipe with one attempt.
    std::function<std::expected<Response, PipeClientError>(const Command&)> send_once;
    // The user's answer to the analytics question, handed to the analytics client.
    std::function<void(std::optional<bool>)> apply_analytics_consent;
    // The task scheduler and the registry.
    std::shared_ptr<AutostartSystem> autostart;
};

// The port to the real system.
SettingsPort system_settings_port();
// The task scheduler and the registry of this machine (a stand-in that finds
// nothing where there is no such system).
std::shared_ptr<AutostartSystem> system_autostart_port();

// load_config: LoadedConfig {config, fallback, schema_note}, or the loader's
// error text for a file that exists but cannot be read. It runs on the UI
// thread: a save under way is waited for only briefly (the file is replaced
// whole, so a read without the lock still sees a whole file).
Answer load_config(const SettingsPort& port);
inline constexpr std::chrono::milliseconds kLoadConfigLockWait{500};

// save_config: the page's whole configuration, normalised, stamped and
// written; core is then asked to reload it. Null, or the error text.
Answer save_config(const SettingsPort& port, const json::Value& config);

// set_autostart: asks core to register or remove its autostart entry.
Answer set_autostart(const SettingsPort& port, bool enabled, bool admin);

// The autostart context whose expected program is core in `program_dir`.
AutostartContext settings_autostart_context(const std::filesystem::path& program_dir);
// autostart_status: AutostartStatus {enabled, method}.
json::Value autostart_status(AutostartSystem& system, const AutostartContext& context);

// set_hotkeys_enabled: true when core answered, false when it could not be
// reached; core's error message as the error text.
Answer set_hotkeys_enabled(const SettingsPort& port, bool enabled);

// power_stats: the totals core last saved; all zero (schema included) when
// the file is missing, unreadable, damaged or of another schema.
json::Value power_stats(const SettingsPort& port);
// PowerStats as the page reads it, keys in their fixed order.
json::Value power_stats_value(const PowerStats& stats);

// reset_power_stats: through core, or, when core's pipe does not exist (no
// core runs), by deleting stats.json. Any other failure to reach core (busy,
// a late answer) is an error: core may still hold the totals and write them
// back, so the file is left alone.
Answer reset_power_stats(const SettingsPort& port);

// The pipe does not exist: the failure that means no core runs.
bool pipe_absent(const PipeClientError& error);

// whitelist_builtins: the executables every whitelist contains.
json::Value whitelist_builtins();

inline constexpr std::string_view kBackdropMica = "mica";
inline constexpr std::string_view kBackdropSolid = "solid";

// The backdrop the system offers for its version line: "mica" from build
// 22000 of version 10.0 on, else "solid".
std::string_view backdrop_for_version(std::string_view version_text);

// The backdrop of a window: "solid" for a window that cannot be translucent,
// else the rule above on the version line (asked only then).
std::string_view backdrop_kind(bool window_translucent, const std::function<std::string()>& version_text);

}  // namespace veilmark::config
