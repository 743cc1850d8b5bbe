// The tables the agent publishes to the input hooks, and what the hook
// callbacks do with each event. The agent thread writes (bindings, corner
// bits, mouse settings); the hook thread reads them, one event at a time.
// The key-binding table and the mouse settings each sit behind their own
// mutex, held only for one event or one publication and never together; the
// corner bits and the tracked modifier bits are single atomic words. Nothing
// here allocates after construction.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>

#include "veilmark/core/input/key_matching.hpp"
#include "veilmark/core/input/mouse_matching.hpp"

namespace veilmark {

// Reads which modifier keys are down right now (tracked-key bits of the
// eight side-specific keys), for when the keyboard hook is not tracking them.
using TrackedBitsReader = std::uint32_t (*)();

enum class MouseTrigger : std::uint8_t { None, Corner, Button };

class InputTables {
public:
    // Agent side. Replaces the binding table, runtime state cleared; while
    // the keyboard hook is active the tracked bits are first brought back in
    // line with the keyboard. At most kMaxKeyBindings are kept.
    void publish_key_bindings(std::span<const KeyBindingEntry> bindings, TrackedBitsReader snapshot);
    void publish_corner_bits(std::uint32_t bits) { corner_bits_.store(bits, std::memory_order_relaxed); }
    // Replaces all slots; click counts start again.
    void publish_mouse_settings(const MouseSettings& settings);

    // Hook thread, when its hooks come and go.
    void keyboard_hook_installed(std::uint32_t snapshot_bits);
    void keyboard_hook_removed();
    void mouse_hook_installed();

    // The keyboard hook's decision for one event. Modifier keys move the
    // tracked bits, injected or not; injected events never match.
    KeyVerdict on_key_event(std::uint32_t vk, KeyTransition transition, bool injected, TrackedBitsReader snapshot);
    // One pointer move (only looked at while a corner is enabled).
    bool on_mouse_move(ScreenPoint point, std::uint64_t now_ms, MonitorLookup monitor_rect_at);
    // One button down of a slot.
    bool on_mouse_button(MouseSlot slot, std::uint64_t now_ms, TrackedBitsReader snapshot);

    // The held modifiers as hotkey_mod bits: the tracked bits while the
    // keyboard hook is active, else the snapshot.
    std::uint32_t current_mods(TrackedBitsReader snapshot) const;

    std::uint32_t tracked_bits() const { return tracked_bits_.load(std::memory_order_relaxed); }
    bool keyboard_hook_active() const { return keyboard_active_.load(std::memory_order_acquire); }
    std::uint32_t corner_bits() const { return corner_bits_.load(std::memory_order_relaxed); }
    MouseSettings mouse_settings() const;

private:
    mutable std::mutex key_mutex_;
    KeyBindingTable key_table_;
    mutable std::mutex mouse_mutex_;
    MouseSettings mouse_;
    std::atomic<std::uint32_t> corner_bits_{0};
    std::atomic<std::uint32_t> tracked_bits_{0};
    std::atomic<bool> keyboard_active_{false};
    CornerTracker corner_;  // hook thread only
};

// The one instance the hook callbacks of this process read.
InputTables& input_tables();

}  // namespace veilmark
