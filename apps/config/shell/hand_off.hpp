// What a second start of the settings program hands to the running one: its
// arguments and working folder, as one small JSON message.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace veilmark::config {

// WM_COPYDATA dwData of the hand-off ("VMCF").
inline constexpr std::uint32_t kHandOffMagic = 0x564D4346;
inline constexpr std::size_t kHandOffMaxBytes = 64 * 1024;

struct HandOff {
    std::vector<std::string> args;  // program path first
    std::string cwd;
};

// {"args":[...],"cwd":"..."}; an error when it would exceed kHandOffMaxBytes.
std::expected<std::string, std::string> encode_hand_off(const HandOff& hand_off);

// Checks the magic, the size and the JSON.
std::expected<HandOff, std::string> decode_hand_off(std::uint32_t magic, std::string_view bytes);

// The page events a hand-off raises, in order: "open-restore" once when any
// argument is "restore", then "open-about" once when any is "about" (exact).
std::vector<std::string> hand_off_events(const std::vector<std::string>& args);

// The first argument after the program path that is exactly "restore" or
// "about"; empty when none is.
std::string startup_action_of(const std::vector<std::string>& args);

}  // namespace veilmark::config
