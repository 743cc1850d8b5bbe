// Pausing media of hidden programs and resuming it on restore. The system
// media calls run on a short-lived "veilmark-smtc" thread that the worker
// waits for only so long; what that thread touches is shared with it.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "veilmark/core/effects/effect_executor.hpp"
#include "veilmark/core/log/log.hpp"
#include "veilmark/core/platform/text_compare.hpp"
#include "veilmark/core/platform/thread_name.hpp"

namespace veilmark {

namespace {

// Labels appended to the media warnings to name the step that was skipped.
constexpr char kPauseLabel[] = "暂停媒体";
constexpr char kResumeLabel[] = "续播媒体";

// A one-use reply from a media thread.
template <typename T>
struct Reply {
    // Guards value and finished. The Reply is shared through a shared_ptr, so a thread that
    // answers after the waiter gave up still writes into a live object.
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool finished = false;  // the thread ended, with or without a value
};

// Formats a millisecond limit as seconds with trailing zeros trimmed: 1500 gives "1.5s", 2050
// gives "2.05s" and 3000 gives "3s".
std::string seconds_text(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        std::string fraction = std::to_string(ms % 1000);
        // Pads the fraction to three digits so that 50 ms reads ".05" and not ".5".
        fraction.insert(0, 3 - fraction.size(), '0');
        while (fraction.back() == '0') fraction.pop_back();
        text += "." + fraction;
    }
    return text + "s";
}

// Runs `work` on a new "veilmark-smtc" thread and waits for its answer until
// `limit` after the start; none (after a warning) when the thread cannot be
// started or does not answer in time.
template <typename T, typename Work>
std::optional<T> run_on_media_thread(Work work, std::chrono::milliseconds limit, const char* label) {
    auto reply = std::make_shared<Reply<T>>();
    // The deadline is fixed before the thread starts, so the time spent starting the thread counts
    // toward the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    try {
        // The thread is detached, so a thread that is still running when the wait ends keeps
        // running and writes only into its own reply.
        std::thread([reply, work = std::move(work)]() mutable {
            name_current_thread("veilmark-smtc");
            std::optional<T> value;
            value = work();
            std::lock_guard lock(reply->mutex);
            reply->value = std::move(value);
            reply->finished = true;
            reply->ready.notify_all();
        }).detach();
    } catch (const std::system_error& error) {
        VEILMARK_LOG_WARN_AT(std::string("无法启动媒体会话线程，本次跳过") + label + ": " + error.what());
        return std::nullopt;
    }
    std::unique_lock lock(reply->mutex);
    // The predicate guards against spurious wakeups, and the wait returns at the deadline even if
    // the thread has not finished.
    reply->ready.wait_until(lock, deadline, [&] { return reply->finished; });
    // Only a thread that answered before the deadline has set value, so an empty value here means
    // the wait ran out.
    if (!reply->value) {
        VEILMARK_LOG_WARN_AT("媒体会话在 " + seconds_text(limit) + " 内没有响应，本次跳过" + label);
        return std::nullopt;
    }
    return std::move(reply->value);
}

}  // namespace

// Keeps the non-empty paths once each, compared case-insensitively in ASCII, keeping the first
// spelling; for example, "C:\A.exe" and "c:\a.EXE" give one entry.
std::vector<std::string> distinct_target_texts(const std::vector<MediaTarget>& targets) {
    std::vector<std::string> texts;
    for (const MediaTarget& target : targets) {
        if (target.path.empty()) continue;
        const bool seen = std::any_of(texts.begin(), texts.end(),
                                      [&](const std::string& t) { return equals_ignore_ascii_case(t, target.path); });
        if (!seen) texts.push_back(target.path);
    }
    return texts;
}

// First asks the system media sessions, on a media thread, to pause the targets. Any target whose
// path was not covered by a paused session falls back to the global play/pause key. A target with
// an empty path is never covered.
void EffectExecutor::pause_media(const std::vector<MediaTarget>& targets) {
    if (targets.empty()) return;
    std::vector<std::string> texts = distinct_target_texts(targets);
    std::vector<std::string> covered;
    if (!texts.empty()) {
        // The source, the state and a copy of the texts are captured by value, so the media thread
        // reads nothing through this executor.
        auto work = [source = env_.media, state = media_pause_state_, texts]() {
            return pause_media_sessions(*source, texts, *state);
        };
        // On a time-out or a failed thread start, covered stays empty and every target goes to the
        // key path.
        if (auto answer = run_on_media_thread<std::vector<std::string>>(std::move(work), env_.media_wait, kPauseLabel)) {
            covered = std::move(*answer);
        }
    }
    std::vector<const MediaTarget*> uncovered;
    for (const MediaTarget& target : targets) {
        const bool is_covered = !target.path.empty() &&
                                std::any_of(covered.begin(), covered.end(), [&](const std::string& text) {
                                    return equals_ignore_ascii_case(text, target.path);
                                });
        if (!is_covered) uncovered.push_back(&target);
    }
    if (uncovered.empty()) return;
    // The key toggles play and pause, so it is pressed only when a target is really playing;
    // otherwise it could start paused media.
    if (any_target_playing(uncovered)) env_.media_key->press_play_pause();
}

// Whether one of the targets is playing sound right now.
bool EffectExecutor::any_target_playing(const std::vector<const MediaTarget*>& uncovered) {
    // A session counts as a target's when its pid matches or, failing that, when its executable
    // path matches a target path.
    std::set<std::uint32_t> pids;
    std::vector<std::string> paths;
    for (const MediaTarget* target : uncovered) {
        pids.insert(target->pid);
        if (!target->path.empty()) paths.push_back(target->path);
    }
    bool playing = false;
    // The visitor returns true to go on to the next session and false on the first active one it
    // finds. An error from state() ends the walk with that error.
    auto walked = env_.audio->walk([&](AudioSession& session) -> std::expected<bool, std::string> {
        const std::uint32_t session_pid = session.process_id();
        bool candidate = pids.contains(session_pid);
        if (!candidate && !paths.empty()) {
            // The image path is looked up only when the pid did not match and there are paths to
            // compare, which saves a lookup per session.
            const std::string session_path = env_.processes->image_path(session_pid);
            candidate = !session_path.empty() && std::any_of(paths.begin(), paths.end(), [&](const std::string& p) {
                return equals_ignore_ascii_case(p, session_path);
            });
        }
        if (!candidate) return true;
        auto state = session.state();
        if (!state) return std::unexpected(state.error());
        if (*state != kAudioSessionActive) return true;
        playing = true;
        return false;
    });
    // A failed walk counts as "not playing", so no key is pressed.
    if (!walked) {
        log_debug("枚举音频会话失败，本次按「目标没在播放」处理，不发送媒体暂停键: " + walked.error());
        return false;
    }
    return playing;
}

// Does nothing unless some target has a path and some session was recorded as paused by
// pause_media. Only a non-zero resume count is logged.
void EffectExecutor::resume_media(const std::vector<MediaTarget>& targets) {
    std::vector<std::string> texts = distinct_target_texts(targets);
    if (texts.empty() || media_pause_state_->empty()) return;
    auto work = [source = env_.media, state = media_pause_state_, texts]() {
        return resume_media_sessions(*source, texts, *state);
    };
    if (auto resumed = run_on_media_thread<std::size_t>(std::move(work), env_.media_wait, kResumeLabel)) {
        if (*resumed > 0) log_debug("已续播 " + std::to_string(*resumed) + " 个媒体会话");
    }
}

}  // namespace veilmark
