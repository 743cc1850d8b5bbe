// Host builds have no task scheduler and no registry: nothing is registered
// and nothing can be.
#include "commands/settings_commands.hpp"

namespace veilmark::config {

namespace {

class NoAutostartSystem final : public AutostartSystem {
public:
    bool run_schtasks(std::span<const std::string>) override { return false; }
    std::optional<std::string> reg_get_string(std::string_view, std::string_view) override { return std::nullopt; }
    bool reg_value_exists(std::string_view, std::string_view) override { return false; }
    bool reg_set_string(std::string_view, std::string_view, std::string_view) override { return false; }
    void reg_delete_value(std::string_view, std::string_view) override {}
    std::optional<std::string> environment(std::string_view) override { return std::nullopt; }
    std::optional<std::string> write_temp_file(std::string_view, std::string_view) override { return std::nullopt; }
    void remove_file(std::string_view) override {}
};

}  // namespace

std::shared_ptr<AutostartSystem> system_autostart_port() { return std::make_shared<NoAutostartSystem>(); }

}  // namespace veilmark::config
