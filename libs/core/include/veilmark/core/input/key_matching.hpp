// Matching keyboard events against the key bindings that the keyboard hook
// carries: chords of up to four keys with exact modifiers, and
// modifier-only bindings that fire when their last modifier is released.
// Pure functions over fixed-size tables, so that the hook callback never
// allocates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "veilmark/common/hotkey_text.hpp"

namespace veilmark {

// Which modifier keys are down, one bit per key as the keyboard hook sees them.
namespace tracked_key {
inline constexpr std::uint32_t left_ctrl = 0x001;
inline constexpr std::uint32_t right_ctrl = 0x002;
inline constexpr std::uint32_t left_alt = 0x004;
inline constexpr std::uint32_t right_alt = 0x008;
inline constexpr std::uint32_t left_shift = 0x010;
inline constexpr std::uint32_t right_shift = 0x020;
inline constexpr std::uint32_t left_win = 0x040;
inline constexpr std::uint32_t right_win = 0x080;
inline constexpr std::uint32_t ctrl = 0x100;
inline constexpr std::uint32_t alt = 0x200;
inline constexpr std::uint32_t shift = 0x400;
}  // namespace tracked_key

// The tracked bit of a virtual-key code, 0 for a key that is no modifier.
std::uint32_t tracked_bit_of_key(std::uint32_t vk);

// Tracked bits to hotkey_mod bits (Alt, Ctrl, Shift, Win).
std::uint32_t mods_of_tracked(std::uint32_t tracked_bits);

// Tracked bits after a modifier key went down or up (other keys: unchanged).
std::uint32_t track_modifier(std::uint32_t tracked_bits, std::uint32_t vk, bool down);

inline constexpr std::size_t kMaxKeyBindings = 5;

// One binding with its matching state.
struct KeyBindingEntry {
    std::array<std::uint16_t, kMaxHotkeyKeys> keys{};  // ascending
    std::uint8_t key_count = 0;                        // 0: modifier-only
    std::uint32_t mods = 0;                            // hotkey_mod bits
    std::uint32_t id = 0;                              // the action id posted when it fires
    bool intercept = false;                            // swallow the binding's keys

    // Runtime state, cleared whenever the table is published.
    bool latched = false;        // fired, and not all its keys released since
    bool armed = false;          // modifier-only: exactly its modifiers were held
    bool spoiled = false;        // modifier-only: something else was pressed meanwhile
    std::uint8_t pressed = 0;    // bit i: keys[i] is down
    std::uint8_t swallowed = 0;  // bit i: the down of keys[i] was swallowed

    void clear_runtime() {
        latched = armed = spoiled = false;
        pressed = swallowed = 0;
    }
};

// A binding for the combination; keys beyond the table's room are dropped
// (the parser never gives more).
KeyBindingEntry make_key_binding(const HotkeyCombo& combo, std::uint32_t id, bool intercept);

struct KeyBindingTable {
    std::array<KeyBindingEntry, kMaxKeyBindings> entries{};
    std::size_t count = 0;
};

enum class KeyTransition : std::uint8_t { Down, Up, Other };

struct KeyVerdict {
    std::uint32_t fired_id = 0;  // 0: nothing fired
    bool swallow = false;        // keep the event from the rest of the system
};

// Walks the table for one non-injected key event; `mods` are the modifiers
// held after the event (hotkey_mod bits). The first binding that fires
// gives the id; only bindings with `intercept` ever swallow.
KeyVerdict match_key_event(KeyBindingTable& table, std::uint32_t vk, KeyTransition transition, std::uint32_t mods);

}  // namespace veilmark
