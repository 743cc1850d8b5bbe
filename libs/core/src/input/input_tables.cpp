/*
 * Holds the input state shared by the hook callbacks and the rest of the program: a mutex-guarded
 * key binding table, mouse settings with click counters, hot-corner state, and an atomic set of
 * tracked key bits. The publish calls replace a table and reset its runtime counters. Hook
 * callbacks update the tracked bits and match events against the tables under the same mutexes.
 * While the keyboard hook is active, modifiers come from the bits that on_key_event keeps.
 * Otherwise they come from the snapshot reader, or 0 when no reader is given.
 */
#include "veilmark/core/input/input_tables.hpp"

#include <algorithm>

namespace veilmark {

void InputTables::publish_key_bindings(std::span<const KeyBindingEntry> bindings, TrackedBitsReader snapshot) {
    // While the hook runs, the tracked bits are reloaded from the snapshot before the table
    // changes.
    if (keyboard_hook_active() && snapshot != nullptr) tracked_bits_.store(snapshot(), std::memory_order_relaxed);
    std::lock_guard lock(key_mutex_);
    // Bindings beyond the fixed entry capacity are dropped. Each copied entry has its runtime
    // state cleared, so match progress from the old table does not carry over.
    key_table_.count = std::min(bindings.size(), key_table_.entries.size());
    for (std::size_t i = 0; i < key_table_.count; ++i) {
        key_table_.entries[i] = bindings[i];
        key_table_.entries[i].clear_runtime();
    }
}

void InputTables::publish_mouse_settings(const MouseSettings& settings) {
    std::lock_guard lock(mouse_mutex_);
    mouse_ = settings;
    for (MouseButtonSlot& slot : mouse_.slots) {
        slot.count = 0;
        slot.last_click_ms = 0;
    }
}

MouseSettings InputTables::mouse_settings() const {
    std::lock_guard lock(mouse_mutex_);
    return mouse_;
}

void InputTables::keyboard_hook_installed(std::uint32_t snapshot_bits) {
    tracked_bits_.store(snapshot_bits, std::memory_order_relaxed);
    // The bits are stored before the flag's release store, so a reader that acquires the flag also
    // sees them.
    keyboard_active_.store(true, std::memory_order_release);
}

void InputTables::keyboard_hook_removed() {
    keyboard_active_.store(false, std::memory_order_release);
    tracked_bits_.store(0, std::memory_order_relaxed);
}

void InputTables::mouse_hook_installed() { corner_.last_move_ms = 0; }

std::uint32_t InputTables::current_mods(TrackedBitsReader snapshot) const {
    if (keyboard_hook_active()) return mods_of_tracked(tracked_bits());
    return snapshot != nullptr ? mods_of_tracked(snapshot()) : 0;
}

KeyVerdict InputTables::on_key_event(std::uint32_t vk, KeyTransition transition, bool injected,
                                     TrackedBitsReader snapshot) {
    // Up and down transitions of tracked keys update the bits even for injected events. Only
    // non-injected up and down events are matched against the table.
    if (transition != KeyTransition::Other) {
        if (const std::uint32_t bit = tracked_bit_of_key(vk); bit != 0) {
            if (transition == KeyTransition::Down) {
                tracked_bits_.fetch_or(bit, std::memory_order_relaxed);
            } else {
                tracked_bits_.fetch_and(~bit, std::memory_order_relaxed);
            }
        }
    }
    if (injected || transition == KeyTransition::Other) return {};
    const std::uint32_t mods = current_mods(snapshot);
    std::lock_guard lock(key_mutex_);
    return match_key_event(key_table_, vk, transition, mods);
}

bool InputTables::on_mouse_move(ScreenPoint point, std::uint64_t now_ms, MonitorLookup monitor_rect_at) {
    const std::uint32_t bits = corner_bits();
    // With no corner enabled the move is ignored and the corner state is left untouched.
    if ((bits & corner_bit::any_corner) == 0) return false;
    return corner_move(corner_, bits, point, now_ms, monitor_rect_at);
}

bool InputTables::on_mouse_button(MouseSlot slot, std::uint64_t now_ms, TrackedBitsReader snapshot) {
    std::lock_guard lock(mouse_mutex_);
    // The modifiers are read lazily through the callback, which runs while mouse_mutex_ is held.
    return count_click(mouse_, slot, now_ms, [this, snapshot] { return current_mods(snapshot); });
}

InputTables& input_tables() {
    // A function-local static, constructed once on first use; C++ makes that initialization
    // thread-safe.
    static InputTables tables;
    return tables;
}

}  // namespace veilmark
