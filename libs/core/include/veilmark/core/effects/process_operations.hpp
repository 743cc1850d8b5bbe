// What the effects jobs do to another process, behind one interface so that
// their decisions and bookkeeping can be tested without touching real
// processes. The Windows build's operations live in effects/win.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veilmark/core/effects/effect_error.hpp"

namespace veilmark {

enum class PriorityClass : std::uint8_t { Idle, Normal, Other };

// One process opened for efficiency mode (limited query and set-information
// access); closed when destroyed.
class ThrottledProcess {
public:
    virtual ~ThrottledProcess() = default;
    // Whether execution-speed throttling is already under explicit control;
    // none when the query fails.
    virtual std::optional<bool> throttling_controlled() = 0;
    // On: control and state bit set; off: both cleared (the system decides).
    virtual std::expected<void, EfficiencyError> set_power_throttling(bool on) = 0;
    // None when the class cannot be read.
    virtual std::optional<PriorityClass> priority_class() = 0;
    virtual bool set_priority_class(PriorityClass priority) = 0;
};

class ProcessOperations {
public:
    virtual ~ProcessOperations() = default;

    // Whether the outside suspend tool is in the folder.
    virtual bool pssuspend_present(const std::filesystem::path& folder) = 0;
    // Runs the tool from the folder with "-accepteula", "-nobanner" and the
    // arguments, ending it past the limit.
    virtual std::expected<void, EffectError> run_pssuspend(const std::filesystem::path& folder,
                                                           const std::vector<std::string>& arguments,
                                                           std::chrono::milliseconds limit) = 0;
    // The native suspend and resume of the whole process.
    virtual std::expected<void, EffectError> suspend(std::uint32_t pid) = 0;
    virtual std::expected<void, EffectError> resume(std::uint32_t pid) = 0;
    // Whether the process has a visible top-level window. Asks the window
    // system only, never the process's own threads (it may be suspended).
    virtual bool shows_window(std::uint32_t pid) = 0;
    // The process's creation time as process_created_at reads it: 0 when it
    // is gone or cannot be read, another value for a later process that was
    // given the same id.
    virtual std::int64_t created_at(std::uint32_t pid) = 0;

    // Working-set size in bytes; none when it cannot be read.
    virtual std::optional<std::uint64_t> working_set_size(std::uint32_t pid) = 0;
    virtual std::expected<void, EffectError> empty_working_set(std::uint32_t pid) = 0;

    virtual std::expected<std::unique_ptr<ThrottledProcess>, EfficiencyError> open_for_efficiency(std::uint32_t pid) = 0;

    // Full image path; empty for pid 0 or when it cannot be read.
    virtual std::string image_path(std::uint32_t pid) = 0;
};

}  // namespace veilmark
