// The host build acts on no other process: every piece reports that it
// cannot, so the jobs take their failure paths.
#include "veilmark/core/effects/effect_executor.hpp"

namespace veilmark {

namespace {

constexpr char kUnsupported[] = "此平台不支持";

class UnsupportedProcesses final : public ProcessOperations {
public:
    bool pssuspend_present(const std::filesystem::path&) override { return false; }
    std::expected<void, EffectError> run_pssuspend(const std::filesystem::path&, const std::vector<std::string>&) override {
        return std::unexpected(EffectError::pssuspend_missing());
    }
    std::expected<void, EffectError> suspend(std::uint32_t) override {
        return std::unexpected(EffectError::ntdll_missing("NtSuspendProcess"));
    }
    std::expected<void, EffectError> resume(std::uint32_t) override {
        return std::unexpected(EffectError::ntdll_missing("NtResumeProcess"));
    }
    std::optional<std::uint64_t> working_set_size(std::uint32_t) override { return std::nullopt; }
    std::expected<void, EffectError> empty_working_set(std::uint32_t) override {
        return std::unexpected(EffectError::open_process(kUnsupported));
    }
    std::expected<std::unique_ptr<ThrottledProcess>, EfficiencyError> open_for_efficiency(std::uint32_t) override {
        return std::unexpected(EfficiencyError{EfficiencyError::Kind::OpenProcess, kUnsupported});
    }
    std::string image_path(std::uint32_t) override { return {}; }
};

class NoAudio final : public AudioSessionSource {
public:
    std::expected<void, std::string> walk(const AudioSessionVisit&) override { return std::unexpected(kUnsupported); }
};

class NoMedia final : public MediaSessionSource {
public:
    std::expected<void, std::string> with_sessions(const MediaSessionUse&) override {
        return std::unexpected(kUnsupported);
    }
};

class NoMediaKey final : public MediaKey {
public:
    void press_play_pause() override {}
};

}  // namespace

EffectsEnvironment system_effects_environment() {
    EffectsEnvironment environment;
    environment.processes = std::make_shared<UnsupportedProcesses>();
    environment.audio = std::make_shared<NoAudio>();
    environment.media = std::make_shared<NoMedia>();
    environment.media_key = std::make_shared<NoMediaKey>();
    return environment;
}

}  // namespace veilmark
