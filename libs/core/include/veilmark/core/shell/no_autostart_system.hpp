// A system without a task scheduler or a registry: nothing is registered and
// nothing can be. For builds and tests that must not touch the machine.
#pragma once

#include "veilmark/core/shell/autostart.hpp"

namespace veilmark {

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

}  // namespace veilmark
