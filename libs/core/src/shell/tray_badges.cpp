/*
 * Picks which coloured badge the tray icon shows and paints it. The slots, in order red, green,
 * yellow, blue, each name a state. active_badge_slot returns the first slot whose state is on in
 * BadgeFlags. draw_badge then paints that slot's colour on a copy of the icon image as an
 * anti-aliased disc with a white ring, placed near the lower-right corner by badge_geometry.
 */
#include "veilmark/core/shell/tray_badges.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace veilmark {
namespace {

constexpr std::array<Rgba, kBadgeSlotCount> kColours{{
    {0xF4, 0x43, 0x36, 0xFF},
    {0x4C, 0xAF, 0x50, 0xFF},
    {0xFF, 0xC1, 0x07, 0xFF},
    {0x21, 0x96, 0xF3, 0xFF},
}};
constexpr Rgba kRing{0xFF, 0xFF, 0xFF, 0xFF};

// Linear blend: coverage 0 keeps the channel and 1 gives the target. For example, channel 0,
// target 255 and coverage 0.5 give 127.5, which rounds to 128.
std::uint8_t mix(std::uint8_t channel, std::uint8_t target, float coverage) {
    const float value = std::round(static_cast<float>(channel) * (1.0f - coverage) +
                                   static_cast<float>(target) * coverage);
    return static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
}

}  // namespace

// A slot past the table gives a value-initialized Rgba.
Rgba badge_colour(std::uint8_t slot) { return slot < kColours.size() ? kColours[slot] : Rgba{}; }

// Unknown or empty state names are never active. "monitor_paused" is active when monitoring is
// off.
bool badge_state_active(std::string_view state, const BadgeFlags& flags) {
    if (state == "hidden") return flags.any_hidden;
    if (state == "auto_hide") return flags.auto_hide_enabled;
    if (state == "hide_current") return flags.hide_current;
    if (state == "freeze") return flags.freeze_after_hide;
    if (state == "elevated") return flags.elevated;
    if (state == "monitor_paused") return !flags.monitoring;
    return false;
}

// Lower slots win: when red and blue are both active, slot 0 is returned.
std::optional<std::uint8_t> active_badge_slot(const TrayBadges& badges, const BadgeFlags& flags) {
    const std::array<std::string_view, kBadgeSlotCount> states{badges.red, badges.green, badges.yellow, badges.blue};
    for (std::uint8_t slot = 0; slot < states.size(); ++slot)
        if (badge_state_active(states[slot], flags)) return slot;
    return std::nullopt;
}

// Sizes scale with the shorter side, with floors for tiny icons. For 32×32: s is 32, margin 1.6,
// radius 7.04, and the centre is 32−7.04−1.6−0.5 = 22.86 on both axes. For 16×16 the margin hits
// its floor of 1.
BadgeGeometry badge_geometry(std::uint32_t width, std::uint32_t height) {
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    const float s = std::min(w, h);
    BadgeGeometry g;
    g.margin = std::max(0.05f * s, 1.0f);
    g.radius = std::max(0.22f * s, 2.5f);
    g.centre_x = w - g.radius - g.margin - 0.5f;
    g.centre_y = h - g.radius - g.margin - 0.5f;
    return g;
}

// Zero or negative coverage leaves the pixel untouched. Alpha is pushed toward opaque by the same
// coverage.
void blend_pixel(std::uint8_t* pixel, Rgba colour, float coverage) {
    if (coverage <= 0.0f) return;
    pixel[0] = mix(pixel[0], colour.r, coverage);
    pixel[1] = mix(pixel[1], colour.g, coverage);
    pixel[2] = mix(pixel[2], colour.b, coverage);
    pixel[3] = mix(pixel[3], 255, coverage);
}

// Works on a copy, so base is left unchanged.
RgbaImage draw_badge(const RgbaImage& base, std::uint8_t slot) {
    RgbaImage image = base;
    const BadgeGeometry g = badge_geometry(base.width, base.height);
    const Rgba colour = badge_colour(slot);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const float dx = static_cast<float>(x) - g.centre_x;
            const float dy = static_cast<float>(y) - g.centre_y;
            const float d = std::sqrt(dx * dx + dy * dy);
            // inner is the disc's coverage: 1 within radius−0.5, 0 beyond radius+0.5, and linear
            // in between, which smooths the edge. ring is the coverage out to radius+margin minus
            // the disc, so the two never add up to more than 1.
            const float inner = std::clamp(g.radius + 0.5f - d, 0.0f, 1.0f);
            const float ring = std::clamp(g.radius + g.margin + 0.5f - d, 0.0f, 1.0f) - inner;
            if (inner <= 0.0f && ring <= 0.0f) continue;
            // Pixels take 4 bytes each, rows of width pixels one after another.
            std::uint8_t* pixel = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
            // The ring is blended first and the disc second, so the disc's colour ends up on top
            // where the two overlap at the edge.
            blend_pixel(pixel, kRing, ring);
            blend_pixel(pixel, colour, inner);
        }
    }
    return image;
}

}  // namespace veilmark
