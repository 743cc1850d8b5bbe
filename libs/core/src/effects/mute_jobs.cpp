// Muting and unmuting the audio sessions of a process and of every process
// that runs the same executable, never unmuting what the user had muted.
#include <string>

#include "veilmark/core/effects/effect_executor.hpp"
#include "veilmark/core/log/log.hpp"
#include "veilmark/core/platform/text_compare.hpp"

namespace veilmark {

namespace {

// The session belongs to the job's process, or runs the job's executable.
bool session_matches(AudioSession& session, std::uint32_t pid, const std::string& text, ProcessOperations& processes) {
    const std::uint32_t session_pid = session.process_id();
    if (session_pid == pid) return true;
    if (text.empty()) return false;
    const std::string session_path = processes.image_path(session_pid);
    return !session_path.empty() && equals_ignore_ascii_case(session_path, text);
}

}  // namespace

void EffectExecutor::mute(std::uint32_t pid, const std::string& path) {
    if (pid == 0) return;
    const std::string text = path.empty() ? env_.processes->image_path(pid) : path;
    auto walked = env_.audio->walk([&](AudioSession& session) -> std::expected<bool, std::string> {
        if (!session_matches(session, pid, text, *env_.processes)) return true;
        if (!session.has_volume()) return true;
        const std::uint32_t session_pid = session.process_id();
        if (session.muted().value_or(false)) {
            // Muted already: by the user (record that), or by an earlier
            // mute of ours, which must stay ours so the restore undoes it.
            mute_state_.try_emplace(session_pid, false);
            return true;
        }
        if (auto set = session.set_muted(true); !set) return std::unexpected(set.error());
        mute_state_.insert_or_assign(session_pid, true);
        return true;
    });
    if (!walked) {
        VEILMARK_LOG_WARN_AT("静音失败，该进程的声音未受影响 (pid=" + std::to_string(pid) + "): " + walked.error());
    }
}

void EffectExecutor::unmute(std::uint32_t pid, const std::string& path) {
    auto walked = env_.audio->walk([&](AudioSession& session) -> std::expected<bool, std::string> {
        if (!session_matches(session, pid, path, *env_.processes)) return true;
        const auto entry = mute_state_.extract(session.process_id());
        if (entry && !entry.mapped()) return true;  // the user's own mute
        if (!session.has_volume()) return true;
        if (auto set = session.set_muted(false); !set) return std::unexpected(set.error());
        return true;
    });
    if (!walked) {
        VEILMARK_LOG_WARN_AT("取消静音失败，该进程可能仍处于静音 (pid=" + std::to_string(pid) + "): " + walked.error());
    }
}

}  // namespace veilmark
