/*
 * Turns each captured key event into the page's payload and its JSON, and forwards them in a loop
 * that drops any payload equal to the one before it.
 */
#include "commands/key_capture_payload.hpp"

#include "commands/key_capture_keys.hpp"

namespace veilmark::config {

KeyCapturePayload key_capture_payload(const CaptureKeyEvent& event) {
    KeyCapturePayload payload;
    payload.modifiers = modifiers_text(event.modifiers);
    // Held keys without a label, the modifier keys among them, are left out of the list; modifiers
    // show up only in the text.
    for (std::uint16_t vk : event.held())
        if (auto label = key_label(vk)) payload.keys.emplace_back(*label);
    payload.down = event.down;
    // Only a key-down can be unsupported, so releasing such a key reports false.
    payload.unsupported = event.down && !key_label(event.vk) && !is_modifier_vk(event.vk);
    return payload;
}

json::Value key_capture_payload_json(const KeyCapturePayload& payload) {
    json::Value value = json::make_object();
    value.add("modifiers", json::Value(payload.modifiers));
    value.add("keys", json::make_array_of(payload.keys, [](const std::string& key) { return json::Value(key); }));
    value.add("down", json::Value(payload.down));
    value.add("unsupported", json::Value(payload.unsupported));
    return value;
}

bool PayloadRepeatFilter::pass(const KeyCapturePayload& payload) {
    if (last_ && *last_ == payload) return false;
    last_ = payload;
    return true;
}

void run_capture_forwarder(CaptureEventQueue& queue, const std::function<void(const json::Value&)>& emit) {
    PayloadRepeatFilter filter;
    while (auto event = queue.receive()) {
        KeyCapturePayload payload = key_capture_payload(*event);
        // The filter is consulted even when there is no emitter, so its last payload keeps
        // following the stream.
        if (filter.pass(payload) && emit) emit(key_capture_payload_json(payload));
    }
}

}  // namespace veilmark::config
