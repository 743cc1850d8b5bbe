// The coloured dot drawn onto the tray icon: which colour slot is shown for
// the agent's state, and the pixels of the badge image.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "veilmark/common/config.hpp"

namespace veilmark {

// An image as R, G, B, A bytes, rows top to bottom.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4

    friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;

    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// Colour slots in priority order: 0 red, 1 green, 2 yellow, 3 blue.
inline constexpr std::uint8_t kBadgeSlotCount = 4;
Rgba badge_colour(std::uint8_t slot);

// What the badge states look at.
struct BadgeFlags {
    bool any_hidden = false;
    bool auto_hide_enabled = false;
    bool hide_current = false;
    bool freeze_after_hide = false;
    bool elevated = false;
    bool monitoring = true;
};

// Whether a state name ("hidden", "auto_hide", "hide_current", "freeze",
// "elevated", "monitor_paused") is active; any other text never is.
bool badge_state_active(std::string_view state, const BadgeFlags& flags);

// The first slot, red to blue, whose configured state is active.
std::optional<std::uint8_t> active_badge_slot(const TrayBadges& badges, const BadgeFlags& flags);

// Where the dot sits on an image of that size.
struct BadgeGeometry {
    float margin = 0;
    float radius = 0;
    float centre_x = 0;
    float centre_y = 0;
};
BadgeGeometry badge_geometry(std::uint32_t width, std::uint32_t height);

// Blends one RGBA pixel toward the colour by the coverage (nothing at 0 or
// below); alpha goes toward opaque.
void blend_pixel(std::uint8_t* pixel, Rgba colour, float coverage);

// The base image with the slot's dot in a white ring at its bottom right.
RgbaImage draw_badge(const RgbaImage& base, std::uint8_t slot);

}  // namespace veilmark
