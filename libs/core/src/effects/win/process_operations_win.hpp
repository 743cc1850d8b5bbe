// The running system's process operations. Windows only.
#pragma once

#include "veilmark/core/effects/process_operations.hpp"

namespace veilmark {

// The process operations used on Windows. The class holds no state; each call works from a pid and
// opens its own handle where one is needed.
class WindowsProcessOperations final : public ProcessOperations {
public:
    bool pssuspend_present(const std::filesystem::path& folder) override;
    std::expected<void, EffectError> run_pssuspend(const std::filesystem::path& folder,
                                                   const std::vector<std::string>& arguments,
                                                   std::chrono::milliseconds limit) override;
    std::expected<void, EffectError> suspend(std::uint32_t pid) override;
    std::expected<void, EffectError> resume(std::uint32_t pid) override;
    bool shows_window(std::uint32_t pid) override;
    // Zero when the process is gone or has exited, as process_created_at returns.
    std::int64_t created_at(std::uint32_t pid) override;
    std::optional<std::uint64_t> working_set_size(std::uint32_t pid) override;
    std::expected<void, EffectError> empty_working_set(std::uint32_t pid) override;
    // The one call that returns an object keeping a handle open, for the throttling and priority
    // changes that follow.
    std::expected<std::unique_ptr<ThrottledProcess>, EfficiencyError> open_for_efficiency(std::uint32_t pid) override;
    std::string image_path(std::uint32_t pid) override;
};

}  // namespace veilmark
