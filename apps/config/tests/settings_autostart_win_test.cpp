// autostart_status against this machine's registry: the Run value that names
// core beside the settings program counts, another one does not. The task
// scheduler is kept out (Wine's answers every query with success) and the
// value gets a name of its own, so no other test is disturbed.
#include <windows.h>

#include <gtest/gtest.h>

#include "commands/settings_commands.hpp"
#include "veilmark/common/data_folder.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark::config {
namespace {

// The machine's registry; a task scheduler that knows no task.
class RegistryOnly final : public AutostartSystem {
public:
    explicit RegistryOnly(std::shared_ptr<AutostartSystem> machine) : machine_(std::move(machine)) {}
    bool run_schtasks(std::span<const std::string>) override { return false; }
    std::optional<std::string> reg_get_string(std::string_view k, std::string_view n) override {
        return machine_->reg_get_string(k, n);
    }
    bool reg_value_exists(std::string_view k, std::string_view n) override { return machine_->reg_value_exists(k, n); }
    bool reg_set_string(std::string_view k, std::string_view n, std::string_view d) override {
        return machine_->reg_set_string(k, n, d);
    }
    void reg_delete_value(std::string_view k, std::string_view n) override { machine_->reg_delete_value(k, n); }
    std::optional<std::string> environment(std::string_view n) override { return machine_->environment(n); }
    std::optional<std::string> write_temp_file(std::string_view s, std::string_view b) override {
        return machine_->write_temp_file(s, b);
    }
    void remove_file(std::string_view p) override { machine_->remove_file(p); }

private:
    std::shared_ptr<AutostartSystem> machine_;
};

TEST(AutostartStatusOnTheMachine, RunValueNamingCoreBesideThisProgramCounts) {
    RegistryOnly machine(system_autostart_port());
    AutostartContext context = settings_autostart_context(exe_dir());
    context.run_value_name = testing::unique_name("Veilmark Application Test");
    const std::string core = path_text(exe_dir() / "Veilmark.exe");

    EXPECT_EQ(json::write_compact(autostart_status(machine, context)), R"({"enabled":false,"method":null})");
    ASSERT_TRUE(machine.reg_set_string(kRunKey, context.run_value_name, "\"" + core + "\""));
    EXPECT_EQ(json::write_compact(autostart_status(machine, context)), R"({"enabled":true,"method":"registry"})");
    ASSERT_TRUE(machine.reg_set_string(kRunKey, context.run_value_name,
                                       "\"" + path_text(exe_dir() / "veilmark-config.exe") + "\""));
    EXPECT_EQ(json::write_compact(autostart_status(machine, context)), R"({"enabled":false,"method":null})");
    machine.reg_delete_value(kRunKey, context.run_value_name);
    EXPECT_FALSE(machine.reg_value_exists(kRunKey, context.run_value_name));
}

}  // namespace
}  // namespace veilmark::config
