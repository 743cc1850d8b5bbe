// The running system's audio sessions. Windows only.
#pragma once

#include "veilmark/core/effects/audio_sessions.hpp"

namespace veilmark {

class WindowsAudioSessions final : public AudioSessionSource {
public:
    std::expected<void, std::string> walk(const AudioSessionVisit& visit) override;
};

}  // namespace veilmark
