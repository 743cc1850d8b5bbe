// The host build suspends nothing.
#include "veilmark/core/effects/process_suspend.hpp"

namespace veilmark {

// Always reports the tool as absent, whatever folder is given.
bool pssuspend_present(const std::filesystem::path&) { return false; }

std::expected<void, EffectError> run_pssuspend(const std::filesystem::path&, const std::vector<std::string>&,
                                               std::chrono::milliseconds) {
    // Fails as a missing tool would, without looking at the arguments or the time limit.
    return std::unexpected(EffectError::pssuspend_missing());
}

std::expected<void, EffectError> nt_suspend_process(std::uint32_t) {
    // Each native call fails as a missing entry point, under the same name the Windows build uses.
    return std::unexpected(EffectError::ntdll_missing("NtSuspendProcess"));
}

std::expected<void, EffectError> nt_resume_process(std::uint32_t) {
    return std::unexpected(EffectError::ntdll_missing("NtResumeProcess"));
}

}  // namespace veilmark
