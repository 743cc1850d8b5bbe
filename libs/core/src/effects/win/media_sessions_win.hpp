// The running system's media sessions and media key. Windows only.
#pragma once

#include "veilmark/core/effects/media_sessions.hpp"

namespace veilmark {

class WindowsMediaSessions final : public MediaSessionSource {
public:
    std::expected<void, std::string> with_sessions(const MediaSessionUse& use) override;
};

class WindowsMediaKey final : public MediaKey {
public:
    void press_play_pause() override;
};

}  // namespace veilmark
