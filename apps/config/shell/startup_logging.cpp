/*
 * Derives the log threshold and retention from config text, falling back to LoggingPlan's
 * defaults. It then applies them, and computes today's day number from local time.
 */
#include "shell/startup_logging.hpp"

#include "veilmark/common/config_load.hpp"
#include "veilmark/common/config_words.hpp"

namespace veilmark::config {

LoggingPlan logging_plan_from(std::optional<std::string_view> config_text) {
    Config config;
    if (config_text) {
        // Text that does not parse leaves a default Config, so a broken file is treated like a
        // missing one rather than reported.
        if (auto parsed = parse_config_value(*config_text)) config = std::move(*parsed);
    }
    LoggingPlan plan;
    plan.threshold = parse_log_level(normalize_log_level(config.setting.log_level));
    plan.retention_days = config.setting.log_retention_days;
    return plan;
}

void apply_logging_plan(const LoggingPlan& plan, const std::filesystem::path& logs_dir, std::int64_t today) {
    set_log_level(plan.threshold);
    // Retention 0 returns before old logs are cleaned and before the folder is registered, so this
    // run sets up no log file.
    if (plan.retention_days == 0) return;
    clean_old_logs(logs_dir, plan.retention_days, today);
    init_log_dir(logs_dir, plan.retention_days);
}

std::int64_t local_today() {
    log_detail::LocalDateTime now = log_detail::local_now();
    return days_from_civil(now.year, static_cast<std::uint32_t>(now.month), static_cast<std::uint32_t>(now.day));
}

}  // namespace veilmark::config
