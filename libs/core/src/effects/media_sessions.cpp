// Pausing and resuming the system's media sessions of the hidden programs;
// runs on the short-lived "veilmark-smtc" threads.
#include "veilmark/core/effects/media_sessions.hpp"

#include <algorithm>

#include "veilmark/core/log/log.hpp"
#include "veilmark/core/platform/text_compare.hpp"

namespace veilmark {

// MediaPauseState is a mutex-guarded set of the source ids this code paused. The worker and the
// media threads share it, and ids() returns a copy.
void MediaPauseState::add(const std::string& id) {
    std::lock_guard lock(mutex_);
    ids_.insert(id);
}

// Returns whether the id was present.
bool MediaPauseState::remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    return ids_.erase(id) != 0;
}

bool MediaPauseState::contains(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return ids_.contains(id);
}

bool MediaPauseState::empty() const {
    std::lock_guard lock(mutex_);
    return ids_.empty();
}

void MediaPauseState::clear() {
    std::lock_guard lock(mutex_);
    ids_.clear();
}

std::set<std::string> MediaPauseState::ids() const {
    std::lock_guard lock(mutex_);
    return ids_;
}

// Matches an id against the whole target text or against its last path component,
// case-insensitively in ASCII. For example, the target "C:\Apps\player.exe" matches "player.exe"
// as well as the full path. An empty id or an empty target never matches.
bool aumid_matches_target(std::string_view aumid, std::string_view target) {
    if (aumid.empty() || target.empty()) return false;
    if (equals_ignore_ascii_case(aumid, target)) return true;
    const auto separator = target.find_last_of("\\/");
    const std::string_view file_name = separator == std::string_view::npos ? target : target.substr(separator + 1);
    return equals_ignore_ascii_case(aumid, file_name);
}

namespace {

// Returns a pointer into texts to the first text that matches, or null when none does.
const std::string* first_match(const std::string& aumid, const std::vector<std::string>& texts) {
    for (const std::string& text : texts)
        if (aumid_matches_target(aumid, text)) return &text;
    return nullptr;
}

}  // namespace

// Pauses each playing session that matches a text, records its id in state and adds the matched
// text to covered once. An error on any session ends the walk and returns nothing covered, but ids
// already added to state stay there.
std::vector<std::string> pause_media_sessions(MediaSessionSource& source, const std::vector<std::string>& texts,
                                              MediaPauseState& state) {
    std::vector<std::string> covered;
    auto walked = source.with_sessions([&](std::span<MediaSession* const> sessions) -> std::expected<void, std::string> {
        for (MediaSession* session : sessions) {
            auto id = session->source_id();
            if (!id) return std::unexpected(id.error());
            const std::string* text = first_match(*id, texts);
            if (!text) continue;
            auto status = session->playback_status();
            if (!status) return std::unexpected(status.error());
            if (*status != kMediaStatusPlaying) continue;
            auto paused = session->try_pause();
            if (!paused) return std::unexpected(paused.error());
            // A session that declined the pause leaves its text uncovered, so that target falls
            // back to the media key.
            if (!*paused) continue;
            log_debug("已暂停媒体会话 (aumid=" + *id + ")");
            state.add(*id);
            if (std::find(covered.begin(), covered.end(), *text) == covered.end()) covered.push_back(*text);
        }
        return {};
    });
    // With nothing covered, the caller sends the key for every target.
    if (!walked) {
        log_debug("枚举媒体会话失败，本次改用全局媒体键: " + walked.error());
        return {};
    }
    return covered;
}

// Resumes only sessions whose ids are in state, that match a text and that are paused now. Each
// successful play removes the id from state and adds one to the count. A session found not paused
// keeps its id in state.
std::size_t resume_media_sessions(MediaSessionSource& source, const std::vector<std::string>& texts,
                                  MediaPauseState& state) {
    std::size_t resumed = 0;
    auto walked = source.with_sessions([&](std::span<MediaSession* const> sessions) -> std::expected<void, std::string> {
        for (MediaSession* session : sessions) {
            auto id = session->source_id();
            if (!id) return std::unexpected(id.error());
            if (!state.contains(*id) || !first_match(*id, texts)) continue;
            auto status = session->playback_status();
            if (!status) return std::unexpected(status.error());
            if (*status != kMediaStatusPaused) continue;
            auto played = session->try_play();
            if (!played) return std::unexpected(played.error());
            if (!*played) continue;
            log_debug("已续播媒体会话 (aumid=" + *id + ")");
            state.remove(*id);
            ++resumed;
        }
        return {};
    });
    // An error returns 0 even if earlier sessions were resumed, and their ids are already out of
    // state.
    if (!walked) {
        log_debug("枚举媒体会话失败，本次不续播: " + walked.error());
        return 0;
    }
    return resumed;
}

}  // namespace veilmark
