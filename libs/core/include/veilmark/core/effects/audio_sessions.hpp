// The audio sessions of the default playback device, behind an interface so
// that muting and the media-key check can be tested without a sound device.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace veilmark {

// The session state that means sound is playing.
inline constexpr int kAudioSessionActive = 1;

class AudioSession {
public:
    virtual ~AudioSession() = default;
    virtual std::uint32_t process_id() = 0;
    // Whether the session gives its simple volume control.
    virtual bool has_volume() = 0;
    // None when the mute state cannot be read.
    virtual std::optional<bool> muted() = 0;
    // The error is the system's text.
    virtual std::expected<void, std::string> set_muted(bool muted) = 0;
    virtual std::expected<int, std::string> state() = 0;
};

// What a visit answers: go on (true), stop the walk quietly (false) or end it
// with an error.
using AudioSessionVisit = std::function<std::expected<bool, std::string>(AudioSession& session)>;

class AudioSessionSource {
public:
    virtual ~AudioSessionSource() = default;
    // Walks the sessions of the default render device for the console role,
    // on the calling thread (which it prepares for COM for the length of the
    // walk). Sessions that refuse their extended control, and the system
    // sounds (process id 0), are left out. The error is the system's text.
    virtual std::expected<void, std::string> walk(const AudioSessionVisit& visit) = 0;
};

}  // namespace veilmark
