// One request to the effects worker, and the sending side of its queue.
// Portable: the hide engine builds jobs and queues them without waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace veilmark {

// One process whose media is paused or resumed.
struct MediaTarget {
    std::string path;  // full image path; may be empty
    std::uint32_t pid = 0;
    friend bool operator==(const MediaTarget&, const MediaTarget&) = default;
};

namespace effect {
struct Mute { std::uint32_t pid = 0; std::string path; friend bool operator==(const Mute&, const Mute&) = default; };
struct Unmute { std::uint32_t pid = 0; std::string path; friend bool operator==(const Unmute&, const Unmute&) = default; };
struct SettleBeforeFreeze { friend bool operator==(const SettleBeforeFreeze&, const SettleBeforeFreeze&) = default; };
struct Freeze {
    std::uint32_t pid = 0;
    bool enhanced = false;
    // Names this freeze when the worker hands it back (0: the sender does
    // not follow it).
    std::uint64_t ticket = 0;
    friend bool operator==(const Freeze&, const Freeze&) = default;
};
struct Unfreeze {
    std::uint32_t pid = 0;
    bool enhanced = false;
    // Past this moment the suspend tool is no longer run for it (the undo
    // jobs of one adoption share one); none: only a stop's deadline holds.
    std::optional<std::chrono::steady_clock::time_point> tool_deadline;
    friend bool operator==(const Unfreeze&, const Unfreeze&) = default;
};
struct TrimWorkingSet { std::uint32_t pid = 0; friend bool operator==(const TrimWorkingSet&, const TrimWorkingSet&) = default; };
struct EfficiencyOn { std::uint32_t pid = 0; friend bool operator==(const EfficiencyOn&, const EfficiencyOn&) = default; };
struct EfficiencyOff { std::uint32_t pid = 0; friend bool operator==(const EfficiencyOff&, const EfficiencyOff&) = default; };
struct PauseMedia { std::vector<MediaTarget> targets; friend bool operator==(const PauseMedia&, const PauseMedia&) = default; };
struct ResumeMedia { std::vector<MediaTarget> targets; friend bool operator==(const ResumeMedia&, const ResumeMedia&) = default; };
struct DropMediaPause { friend bool operator==(const DropMediaPause&, const DropMediaPause&) = default; };
struct Stop { friend bool operator==(const Stop&, const Stop&) = default; };
}  // namespace effect

// A freeze that the worker did not carry out because its process showed a
// window when its turn came: nothing of it was left applied, and the
// sender decides when to try it again.
struct FreezeHandedBack {
    std::uint32_t pid = 0;
    std::uint64_t ticket = 0;  // the Freeze job's
    friend bool operator==(const FreezeHandedBack&, const FreezeHandedBack&) = default;
};

// The alternatives are declared in the order of their kind numbers (0..11).
using EffectJob = std::variant<effect::Mute, effect::Unmute, effect::SettleBeforeFreeze, effect::Freeze,
                               effect::Unfreeze, effect::TrimWorkingSet, effect::EfficiencyOn,
                               effect::EfficiencyOff, effect::PauseMedia, effect::ResumeMedia,
                               effect::DropMediaPause, effect::Stop>;

// The text that names a job in the log, e.g. "冻结 (pid=1234, 增强=false)".
std::string effect_job_text(const EffectJob& job);

// Where jobs go: the worker's queue in the program, a recorder in tests.
// `send` never blocks.
class EffectSink {
public:
    virtual ~EffectSink() = default;
    virtual void send(EffectJob job) = 0;
};

// The undo jobs that the agent's restore paths queue.
inline void send_unmute(EffectSink& sink, std::uint32_t pid, std::string path) {
    sink.send(effect::Unmute{pid, std::move(path)});
}
inline void send_efficiency_off(EffectSink& sink, std::uint32_t pid) { sink.send(effect::EfficiencyOff{pid}); }
inline void send_unfreeze(EffectSink& sink, std::uint32_t pid, bool enhanced,
                          std::optional<std::chrono::steady_clock::time_point> tool_deadline = std::nullopt) {
    sink.send(effect::Unfreeze{pid, enhanced, tool_deadline});
}

}  // namespace veilmark
