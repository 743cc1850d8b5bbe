// What the page receives of a captured key event ("key-capture"), and the
// forwarder that turns the hook's events into such page events, leaving out
// any that would show the page nothing new (key auto-repeat among them).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/capture_event_queue.hpp"
#include "commands/capture_hook_state.hpp"
#include "veilmark/common/json.hpp"

namespace veilmark::config {

struct KeyCapturePayload {
    std::string modifiers;          // "Ctrl+Alt+Shift+Win" order, empty for none
    std::vector<std::string> keys;  // labels of the held keys in press order; unlabelled keys left out
    bool down = false;
    bool unsupported = false;  // a key-down of a key that is no modifier and has no label

    friend bool operator==(const KeyCapturePayload&, const KeyCapturePayload&) = default;
};

KeyCapturePayload key_capture_payload(const CaptureKeyEvent& event);

// {"modifiers":…,"keys":[…],"down":…,"unsupported":…}
json::Value key_capture_payload_json(const KeyCapturePayload& payload);

// Passes a payload unless it equals the last one passed.
class PayloadRepeatFilter {
public:
    bool pass(const KeyCapturePayload& payload);

private:
    std::optional<KeyCapturePayload> last_;
};

// Receives until the queue is closed and drained, handing each payload that
// passes the repeat filter to `emit` as JSON.
void run_capture_forwarder(CaptureEventQueue& queue, const std::function<void(const json::Value&)>& emit);

}  // namespace veilmark::config
