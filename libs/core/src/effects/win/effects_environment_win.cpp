/*
 * Builds the effects environment for a running Windows system. Each slot gets its Windows
 * implementation: process operations, audio sessions, media sessions and the media key. Every call
 * builds fresh shared objects.
 */
#include "effects/win/audio_sessions_win.hpp"
#include "effects/win/media_sessions_win.hpp"
#include "effects/win/process_operations_win.hpp"
#include "veilmark/core/effects/effect_executor.hpp"

namespace veilmark {

EffectsEnvironment system_effects_environment() {
    EffectsEnvironment environment;
    environment.processes = std::make_shared<WindowsProcessOperations>();
    environment.audio = std::make_shared<WindowsAudioSessions>();
    environment.media = std::make_shared<WindowsMediaSessions>();
    environment.media_key = std::make_shared<WindowsMediaKey>();
    return environment;
}

}  // namespace veilmark
