/*
 * Matches low-level key events against a table of bindings and decides, for each event, whether a
 * binding fired and whether the event is swallowed. match_key_event walks the entries in order.
 * Entries with keys go through match_chord, which keeps pressed, swallowed and latched state
 * across events; entries without keys go through match_modifier_only, which keeps armed and
 * spoiled flags. Because this state lives in the table entries, every down and up must be passed
 * in for it to stay true. The helpers after the matchers turn key codes into tracked bits and
 * tracked bits into hotkey modifiers.
 */
#include "veilmark/core/input/key_matching.hpp"

namespace veilmark {
namespace {

// Virtual-key codes of the modifier keys.
constexpr std::uint32_t kVkShift = 0x10, kVkControl = 0x11, kVkMenu = 0x12;
constexpr std::uint32_t kVkLWin = 0x5B, kVkRWin = 0x5C;
constexpr std::uint32_t kVkLShift = 0xA0, kVkRShift = 0xA1, kVkLControl = 0xA2, kVkRControl = 0xA3;
constexpr std::uint32_t kVkLMenu = 0xA4, kVkRMenu = 0xA5;

// Only the first binding to fire during one event is reported; an id of zero means nothing fired,
// so a binding with id zero is never seen as fired.
void fire(KeyVerdict& verdict, std::uint32_t id) {
    if (verdict.fired_id == 0) verdict.fired_id = id;
}

void match_chord(KeyBindingEntry& binding, std::uint32_t vk, KeyTransition transition, std::uint32_t mods,
                 KeyVerdict& verdict) {
    // index starts at key_count as a not-found marker, so keys that are not part of this chord
    // leave its state untouched.
    std::size_t index = binding.key_count;
    for (std::size_t i = 0; i < binding.key_count; ++i) {
        if (binding.keys[i] == vk) {
            index = i;
            break;
        }
    }
    if (index == binding.key_count) return;
    // Each chord key owns one bit: with keys {A, B}, pressing A sets 0b01 and B sets 0b10, and
    // all_keys is then 0b11.
    const auto bit = static_cast<std::uint8_t>(1u << index);
    if (transition == KeyTransition::Down) {
        binding.pressed |= bit;
        const auto all_keys = static_cast<std::uint8_t>((1u << binding.key_count) - 1);
        if (mods == binding.mods) {
            // latched stops auto-repeated downs from firing again; it clears only once every chord
            // key is released.
            if (binding.pressed == all_keys && !binding.latched) {
                binding.latched = true;
                fire(verdict, binding.id);
            }
            // With intercept set, each down under the exact modifiers is swallowed and remembered,
            // and while latched, downs keep being swallowed even after the modifiers change.
            if (binding.intercept) {
                binding.swallowed |= bit;
                verdict.swallow = true;
            }
        } else if (binding.intercept && binding.latched) {
            binding.swallowed |= bit;
            verdict.swallow = true;
        }
    } else if (transition == KeyTransition::Up) {
        // An up is swallowed exactly when its down was, so other programs never see an unpaired
        // up.
        const bool was_swallowed = (binding.swallowed & bit) != 0;
        binding.pressed &= static_cast<std::uint8_t>(~bit);
        binding.swallowed &= static_cast<std::uint8_t>(~bit);
        if (binding.pressed == 0) binding.latched = false;
        if (was_swallowed) verdict.swallow = true;
    }
}

void match_modifier_only(KeyBindingEntry& binding, bool is_modifier, KeyTransition transition, std::uint32_t mods,
                         KeyVerdict& verdict) {
    // A modifier-only binding arms when the held modifiers equal its own exactly, spoils when an
    // extra modifier or an ordinary key is pressed while modifiers are held, and fires on the up
    // that leaves no modifier held. For ctrl+shift, pressing ctrl then shift arms it, and
    // releasing both fires it unless a letter was pressed in between.
    if (transition == KeyTransition::Down) {
        if (is_modifier) {
            if (mods == binding.mods) {
                binding.armed = true;
            } else if ((mods & ~binding.mods) != 0) {
                binding.spoiled = true;
            }
        } else if (mods != 0) {
            binding.spoiled = true;
        }
    } else if (transition == KeyTransition::Up && is_modifier && mods == 0) {
        const bool fires = binding.armed && !binding.spoiled;
        binding.armed = binding.spoiled = false;
        if (fires) fire(verdict, binding.id);
    }
}

}  // namespace

// Nonzero only for modifier keys, which match_key_event uses to tell modifiers from ordinary keys;
// both the sided and the generic codes map.
std::uint32_t tracked_bit_of_key(std::uint32_t vk) {
    switch (vk) {
        case kVkLControl: return tracked_key::left_ctrl;
        case kVkRControl: return tracked_key::right_ctrl;
        case kVkLMenu: return tracked_key::left_alt;
        case kVkRMenu: return tracked_key::right_alt;
        case kVkLShift: return tracked_key::left_shift;
        case kVkRShift: return tracked_key::right_shift;
        case kVkLWin: return tracked_key::left_win;
        case kVkRWin: return tracked_key::right_win;
        case kVkControl: return tracked_key::ctrl;
        case kVkMenu: return tracked_key::alt;
        case kVkShift: return tracked_key::shift;
        default: return 0;
    }
}

std::uint32_t mods_of_tracked(std::uint32_t bits) {
    std::uint32_t mods = 0;
    if (bits & 0x20C) mods |= hotkey_mod::alt;
    if (bits & 0x103) mods |= hotkey_mod::control;
    if (bits & 0x430) mods |= hotkey_mod::shift;
    if (bits & 0x0C0) mods |= hotkey_mod::win;
    return mods;
}

// Non-modifier keys map to bit 0, so they leave the bits unchanged.
std::uint32_t track_modifier(std::uint32_t bits, std::uint32_t vk, bool down) {
    const std::uint32_t bit = tracked_bit_of_key(vk);
    return down ? (bits | bit) : (bits & ~bit);
}

KeyBindingEntry make_key_binding(const HotkeyCombo& combo, std::uint32_t id, bool intercept) {
    KeyBindingEntry entry;
    for (std::uint16_t key : combo.keys) {
        // Keys beyond the entry's capacity are dropped.
        if (entry.key_count == entry.keys.size()) break;
        entry.keys[entry.key_count++] = key;
    }
    entry.mods = combo.mods;
    entry.id = id;
    entry.intercept = intercept;
    return entry;
}

KeyVerdict match_key_event(KeyBindingTable& table, std::uint32_t vk, KeyTransition transition, std::uint32_t mods) {
    KeyVerdict verdict;
    // Events that are neither down nor up change no state and return the default verdict.
    if (transition == KeyTransition::Other) return verdict;
    const bool is_modifier = tracked_bit_of_key(vk) != 0;
    // Every entry is visited even after one fires, so each entry sees the event and keeps its own
    // state in step.
    for (std::size_t i = 0; i < table.count; ++i) {
        KeyBindingEntry& binding = table.entries[i];
        if (binding.key_count > 0) {
            match_chord(binding, vk, transition, mods, verdict);
        } else {
            match_modifier_only(binding, is_modifier, transition, mods, verdict);
        }
    }
    return verdict;
}

}  // namespace veilmark
