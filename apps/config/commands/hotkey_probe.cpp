/*
 * Turns a typed hotkey combination into a single modifier-and-key target and answers whether a
 * trial registration reports it taken; a blank or unparsed combination, or one with other than one
 * main key, yields no target and answers false.
 */
#include "commands/hotkey_probe.hpp"

#include "veilmark/common/config_words.hpp"
#include "veilmark/common/hotkey_text.hpp"

namespace veilmark::config {

std::optional<HotkeyProbeTarget> hotkey_probe_target(std::string_view combo) {
    const std::string_view trimmed = trim_white_space(combo);
    if (trimmed.empty()) return std::nullopt;
    auto parsed = parse_hotkey(trimmed);
    if (!parsed || parsed->keys.size() != 1) return std::nullopt;
    return HotkeyProbeTarget{parsed->mods, parsed->keys.front()};
}

bool hotkey_taken(std::string_view combo, HotkeyProbe& probe) {
    auto target = hotkey_probe_target(combo);
    if (!target) return false;
    switch (probe.try_register(*target)) {
        case HotkeyProbe::Outcome::Registered:
            // A successful trial is undone at once, so the probe id stays free and this program
            // does not keep the combination.
            probe.release();
            return false;
        case HotkeyProbe::Outcome::Taken:
            return true;
        case HotkeyProbe::Outcome::Failed:
            return false;
    }
    return false;
}

}  // namespace veilmark::config
