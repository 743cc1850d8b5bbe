// What the key-capture hook keeps between key events: the modifier keys
// down (one tracking bit each) and up to four other keys in the order they
// were pressed. Each event yields a CaptureKeyEvent for the forwarder. Fixed
// size, so the hook never allocates for it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace veilmark::config {

inline constexpr std::size_t kMaxHeldKeys = 4;

struct CaptureKeyEvent {
    std::array<std::uint16_t, kMaxHeldKeys> keys{};  // the held keys after this event, in press order
    std::uint8_t key_count = 0;
    std::uint32_t modifiers = 0;  // MOD_ALT 1, MOD_CONTROL 2, MOD_SHIFT 4, MOD_WIN 8
    std::uint16_t vk = 0;         // the event's own key
    bool down = false;

    [[nodiscard]] std::span<const std::uint16_t> held() const { return {keys.data(), key_count}; }
    friend bool operator==(const CaptureKeyEvent&, const CaptureKeyEvent&) = default;
};

class CaptureHookState {
public:
    explicit CaptureHookState(std::uint16_t modifier_bits = 0) : modifier_bits_(modifier_bits) {}

    // One key going down or up. A modifier moves its bit; another key is
    // added on its first down while fewer than four are held (a fifth is not
    // recorded) and removed on up.
    CaptureKeyEvent on_key(std::uint16_t vk, bool down);

    [[nodiscard]] std::uint16_t modifier_bits() const { return modifier_bits_; }
    [[nodiscard]] std::span<const std::uint16_t> held() const { return {held_.data(), held_count_}; }

private:
    std::array<std::uint16_t, kMaxHeldKeys> held_{};
    std::uint8_t held_count_ = 0;
    std::uint16_t modifier_bits_ = 0;
};

}  // namespace veilmark::config
