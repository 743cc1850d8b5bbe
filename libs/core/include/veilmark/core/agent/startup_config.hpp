// The configuration as core's start-up loads it, and what the start-up hands
// to the agent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "veilmark/common/config.hpp"
#include "veilmark/common/config_load.hpp"

namespace veilmark {

// The program version that core records in the configuration.
inline constexpr std::string_view kProgramVersion = "3.2.0";
inline constexpr std::string_view kPipeName = "\\\\.\\pipe\\veilmark";

// The outcome of a load worth reporting: `Fallback` or `NewerSchema` with its note.
struct LoadNote {
    LoadOutcome outcome = LoadOutcome::Loaded;
    std::string note;
};

struct StartupConfig {
    // The loaded configuration, or the defaults when loading failed.
    Config config = Config::section_default();
    // Present when the load repaired or accepted a newer file.
    std::optional<LoadNote> report;
    // The error text when the file could not be loaded at all.
    std::optional<std::string> read_error;
    // config.json did not exist just before the load.
    bool first_start = false;
};

struct StartContext {
    std::optional<StartupConfig> startup_config;
    std::filesystem::path config_path;
    std::string pipe_name = std::string(kPipeName);
    std::optional<std::uint32_t> smoke_ms;
};

// Loads config.json; every failure gives the defaults and says why.
StartupConfig load_config_or_default(const std::filesystem::path& path);

// The info line of a start that must record the version and start the
// settings program: on the first start, or when the recorded version
// differs from this program's; none otherwise.
std::optional<std::string> app_version_change_message(bool first_start, std::string_view recorded_version);

}  // namespace veilmark
