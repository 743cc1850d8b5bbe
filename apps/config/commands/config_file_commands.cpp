// load_config and save_config: the configuration file as the page sees it.
#include "commands/settings_commands.hpp"
#include "veilmark/common/config_json.hpp"
#include "veilmark/common/config_load.hpp"
#include "veilmark/common/config_save.hpp"
#include "veilmark/core/log/log.hpp"
#include "veilmark/core/texts/texts.hpp"

namespace veilmark::config {

namespace {

constexpr std::string_view kConfigFileName = "config.json";

// The note goes into the page's error report: the profile folder masked.
json::Value note_or_null(const LoadReport& report, LoadOutcome outcome) {
    if (report.outcome != outcome) return json::Value(nullptr);
    return json::Value(mask_user_profile(report.note));
}

}  // namespace

Answer load_config(const SettingsPort& port) {
    const std::filesystem::path path = port.data_dir() / kConfigFileName;
    auto report = load_config_file(path, kLoadConfigLockWait);
    if (!report) return std::unexpected(format_config_error(report.error()));

    resolve_language(report->config.setting.language);
    port.apply_analytics_consent(report->config.relvio.analytics);

    json::Value loaded = json::make_object();
    loaded.add("config", config_to_json(report->config));
    loaded.add("fallback", note_or_null(*report, LoadOutcome::Fallback));
    loaded.add("schema_note", note_or_null(*report, LoadOutcome::NewerSchema));
    return loaded;
}

Answer save_config(const SettingsPort& port, const json::Value& value) {
    auto config = load_config_lenient(value);
    if (!config) return std::unexpected(format_config_error(config.error()));

    // Language and consent take effect for this program even when the write
    // below fails: they are what the user chose.
    resolve_language(config->setting.language);
    port.apply_analytics_consent(config->relvio.analytics);

    const std::filesystem::path path = port.data_dir() / kConfigFileName;
    if (auto saved = save_config_file(*config, path); !saved) return std::unexpected(format_config_error(saved.error()));

    // The file is the hand-over: a core that is absent or refuses the reload
    // reads it at its next start.
    (void)port.notify(Command(Command::ReloadConfig{}));
    return json::Value(nullptr);
}

}  // namespace veilmark::config
