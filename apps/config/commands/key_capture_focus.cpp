/*
 * Stops a capture when the settings window loses focus, and builds the emitter that forwards
 * events to the page's hub.
 */
#include "commands/key_capture.hpp"
#include "shell/event_hub.hpp"

namespace veilmark::config {

bool stop_capture_on_focus_loss(CaptureState& state, const CaptureEmit& emit) {
    if (!state.log_capture_diagnostics()) return false;
    if (emit) emit("key-capture-stopped", json::Value(nullptr));
    return true;
}

CaptureEmit capture_emit_to(EventHub* hub) {
    // The hub pointer is copied in; with a null hub the emitter is still a non-empty function that
    // does nothing.
    return [hub](std::string_view event, const json::Value& payload) {
        if (hub != nullptr) hub->emit(event, payload);
    };
}

}  // namespace veilmark::config
