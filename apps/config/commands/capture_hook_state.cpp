/*
 * Updates the held keys and modifier bits for one key event, then snapshots them into a
 * CaptureKeyEvent.
 */
#include "commands/capture_hook_state.hpp"

#include <algorithm>

#include "commands/key_capture_keys.hpp"

namespace veilmark::config {

CaptureKeyEvent CaptureHookState::on_key(std::uint16_t vk, bool down) {
    if (std::uint16_t bit = vk_modifier_flag(vk); bit != 0) {
        modifier_bits_ = down ? static_cast<std::uint16_t>(modifier_bits_ | bit)
                              : static_cast<std::uint16_t>(modifier_bits_ & ~bit);
    } else if (down) {
        std::uint16_t* begin = held_.data();
        std::uint16_t* end = begin + held_count_;
        // A repeated down of a key already held adds nothing, and a fifth distinct key is dropped.
        if (std::find(begin, end, vk) == end && held_count_ < kMaxHeldKeys) held_[held_count_++] = vk;
    } else {
        std::uint16_t* begin = held_.data();
        // std::remove keeps press order; held A, B, C with B going up leaves A, C and count 2,
        // while slot 2 still holds a stale C.
        held_count_ = static_cast<std::uint8_t>(std::remove(begin, begin + held_count_, vk) - begin);
    }
    CaptureKeyEvent event;
    event.keys = held_;
    event.key_count = held_count_;
    // Zeroes the slots past the count (the stale C above), so the defaulted operator== compares
    // only real keys.
    std::fill(event.keys.data() + held_count_, event.keys.data() + kMaxHeldKeys, std::uint16_t{0});
    event.modifiers = mod_flags_of_bits(modifier_bits_);
    event.vk = vk;
    event.down = down;
    return event;
}

}  // namespace veilmark::config
