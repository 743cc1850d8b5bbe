// The host build acts on no other process: every piece reports that it
// cannot, so the jobs take their failure paths.
#include "veilmark/core/effects/effect_executor.hpp"
#include "veilmark/core/effects/process_suspend.hpp"

namespace veilmark {

namespace {

// The error text that every unsupported piece reports.
constexpr char kUnsupported[] = "此平台不支持";

// Suspend, resume and the tool calls go to the shared process_suspend helpers. The rest report
// nothing: no window, a creation time of 0, no working set and no image path.
class UnsupportedProcesses final : public ProcessOperations {
public:
    bool pssuspend_present(const std::filesystem::path& folder) override { return veilmark::pssuspend_present(folder); }
    std::expected<void, EffectError> run_pssuspend(const std::filesystem::path& folder,
                                                   const std::vector<std::string>& arguments,
                                                   std::chrono::milliseconds limit) override {
        return veilmark::run_pssuspend(folder, arguments, limit);
    }
    std::expected<void, EffectError> suspend(std::uint32_t pid) override { return nt_suspend_process(pid); }
    std::expected<void, EffectError> resume(std::uint32_t pid) override { return nt_resume_process(pid); }
    // With no window ever reported, try_freeze never holds a freeze for a window.
    bool shows_window(std::uint32_t) override { return false; }
    std::int64_t created_at(std::uint32_t) override { return 0; }
    std::optional<std::uint64_t> working_set_size(std::uint32_t) override { return std::nullopt; }
    std::expected<void, EffectError> empty_working_set(std::uint32_t) override {
        return std::unexpected(EffectError::open_process(kUnsupported));
    }
    std::expected<std::unique_ptr<ThrottledProcess>, EfficiencyError> open_for_efficiency(std::uint32_t) override {
        return std::unexpected(EfficiencyError{EfficiencyError::Kind::OpenProcess, kUnsupported});
    }
    // An empty path makes mute and the media matching fall back to the pid alone.
    std::string image_path(std::uint32_t) override { return {}; }
};

class NoAudio final : public AudioSessionSource {
public:
    // A failed walk makes mute and unmute log a warning, and any_target_playing answers "not
    // playing".
    std::expected<void, std::string> walk(const AudioSessionVisit&) override { return std::unexpected(kUnsupported); }
};

class NoMedia final : public MediaSessionSource {
public:
    // A failed session walk leaves pause_media_sessions with nothing covered and makes
    // resume_media_sessions resume nothing.
    std::expected<void, std::string> with_sessions(const MediaSessionUse&) override {
        return std::unexpected(kUnsupported);
    }
};

class NoMediaKey final : public MediaKey {
public:
    // Pressing does nothing. pause_media does not even reach it here, because the failing audio
    // walk never reports a target as playing.
    void press_play_pause() override {}
};

}  // namespace

// Builds the environment from these four pieces. Fields not set here, such as media_wait and
// recheck_after_suspend, keep their defaults.
EffectsEnvironment system_effects_environment() {
    EffectsEnvironment environment;
    environment.processes = std::make_shared<UnsupportedProcesses>();
    environment.audio = std::make_shared<NoAudio>();
    environment.media = std::make_shared<NoMedia>();
    environment.media_key = std::make_shared<NoMediaKey>();
    return environment;
}

}  // namespace veilmark
