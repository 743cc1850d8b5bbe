// The system's media sessions and the media key, behind interfaces so that
// pausing and resuming can be tested without the system media service.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace veilmark {

inline constexpr int kMediaStatusPlaying = 4;
inline constexpr int kMediaStatusPaused = 5;

class MediaSession {
public:
    virtual ~MediaSession() = default;
    // The application user model id of the session's source.
    virtual std::expected<std::string, std::string> source_id() = 0;
    virtual std::expected<int, std::string> playback_status() = 0;
    // Whether the session agreed.
    virtual std::expected<bool, std::string> try_pause() = 0;
    virtual std::expected<bool, std::string> try_play() = 0;
};

using MediaSessionUse = std::function<std::expected<void, std::string>(std::span<MediaSession* const> sessions)>;

class MediaSessionSource {
public:
    virtual ~MediaSessionSource() = default;
    // Prepares the calling thread for COM, fetches the current sessions and
    // hands them to `use`; the error is the system's text.
    virtual std::expected<void, std::string> with_sessions(const MediaSessionUse& use) = 0;
};

class MediaKey {
public:
    virtual ~MediaKey() = default;
    // One press of the play/pause media key.
    virtual void press_play_pause() = 0;
};

// The ids of the sessions this program paused and has not resumed or
// forgotten. Shared with the media threads, which may outlive their job.
class MediaPauseState {
public:
    void add(const std::string& id);
    // Removes the id; whether it was there.
    bool remove(const std::string& id);
    bool contains(const std::string& id) const;
    bool empty() const;
    void clear();
    std::set<std::string> ids() const;

private:
    mutable std::mutex mutex_;
    std::set<std::string> ids_;
};

// Whether a session id names the target text: equal to it or to its file
// name, ignoring ASCII case; both must be non-empty.
bool aumid_matches_target(std::string_view aumid, std::string_view target);

// The runs of the "veilmark-smtc" thread. Pausing answers the target texts
// that a paused session covered; resuming the number of sessions resumed.
std::vector<std::string> pause_media_sessions(MediaSessionSource& source, const std::vector<std::string>& texts,
                                              MediaPauseState& state);
std::size_t resume_media_sessions(MediaSessionSource& source, const std::vector<std::string>& texts,
                                  MediaPauseState& state);

}  // namespace veilmark
