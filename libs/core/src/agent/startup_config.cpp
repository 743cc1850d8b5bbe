/*
 * Loads the configuration at start-up without failing. A read error is kept as formatted text and
 * the config is left as StartupConfig holds it. A load that ended other than Loaded carries its
 * outcome and note for reporting.
 */
#include "veilmark/core/agent/startup_config.hpp"

#include "agent/text_format.hpp"

#include "veilmark/common/file_system.hpp"

namespace veilmark {

StartupConfig load_config_or_default(const std::filesystem::path& path) {
    StartupConfig result;
    // Checked before loading and independently of whether the load succeeds.
    result.first_start = !path_exists(path);
    auto loaded = load_config_file(path);
    if (!loaded) {
        result.read_error = format_config_error(loaded.error());
        return result;
    }
    result.config = std::move(loaded->config);
    if (loaded->outcome != LoadOutcome::Loaded) result.report = LoadNote{loaded->outcome, std::move(loaded->note)};
    return result;
}

std::optional<std::string> app_version_change_message(bool first_start, std::string_view recorded_version) {
    if (first_start) return std::string("首次启动，拉起配置程序");
    // Any recorded version that differs from the program's counts as an update, and an empty one
    // is shown as 未记录 in the message.
    if (recorded_version == kProgramVersion) return std::nullopt;
    return format_text("更新后首次启动（{} → {}），拉起配置程序",
                       recorded_version.empty() ? std::string_view("未记录") : recorded_version, kProgramVersion);
}

}  // namespace veilmark
