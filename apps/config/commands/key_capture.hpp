// Key capture while the page records a hotkey: a low-level keyboard hook on
// the thread "veilmark-key-capture" swallows every key event that arrives
// while the settings window is in front and hands it to a forwarder thread,
// which sends it to the page as "key-capture". One capture at a time; the
// state lives for the program and is used on its UI thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "veilmark/common/json.hpp"

namespace veilmark::config {

class EventHub;

// Sends one event with its payload to the page.
using CaptureEmit = std::function<void(std::string_view event, const json::Value& payload)>;

class CaptureState {
public:
    CaptureState();
    // Stops a running capture without a diagnosis.
    ~CaptureState();
    CaptureState(const CaptureState&) = delete;
    CaptureState& operator=(const CaptureState&) = delete;

    // Starts a capture unless one runs (then nothing changes). Keys are taken
    // while a window of `window_pid` is in front (0: this program's own
    // process). The error is the "cannot capture exclusively" text.
    std::expected<void, std::string> start(std::uint32_t window_pid, CaptureEmit emit);

    // Stops the running capture and logs what its hook saw; whether one ran.
    bool log_capture_diagnostics();

    // Stops the running capture without a diagnosis (the program is ending).
    void stop();

    struct Active;

private:
    std::mutex mutex_;
    std::unique_ptr<Active> active_;
};

// The settings window lost the focus: stops a running capture and, when one
// ran, tells the page with "key-capture-stopped". Whether one ran.
bool stop_capture_on_focus_loss(CaptureState& state, const CaptureEmit& emit);

// The emitter of events through the page's hub (none when null).
CaptureEmit capture_emit_to(EventHub* hub);

}  // namespace veilmark::config
