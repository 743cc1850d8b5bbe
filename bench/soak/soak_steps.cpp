/*
 * Turns soak steps into printable tokens and back, and draws random step lists. parse_steps splits
 * the text on blanks and commas and hands each token to parse_token. parse_token first matches the
 * fixed words in kPlainSteps. Otherwise it splits on ':' (and on '=' for a setting) and checks
 * each field against kRoles, kScopes, kSwitches or a number range. to_token writes the same token
 * forms, and join_steps joins them. random_steps calls random_step, which rolls a kind against
 * kWeights and fills that kind's fields from the same generator, so one seed gives one list.
 */
#include "soak_steps.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <sstream>
#include <utility>

namespace veilmark::soak {

namespace {

// The values that scope= accepts, for both reload and kill-in-hide.
constexpr std::array kScopes{"self", "tree", "image"};
constexpr std::array kSwitches{"freeze", "minimize", "efficiency"};
// The only roles a token may name. Any other role makes the token fail to parse.
constexpr std::array kRoles{"fast", "tree", "slow", "hung", "plain"};

struct Plain {
    StepKind kind;
    const char* token;
};
// Tokens with no fields, matched whole before any split. "kill-in-hide" appears here in its bare
// form, while "kill-in-hide:scope=..." goes on to the split path. For this reason to_token skips
// this entry when the step has a setting.
constexpr std::array kPlainSteps{
    Plain{StepKind::Hide, "hide"},
    Plain{StepKind::Show, "show"},
    Plain{StepKind::Toggle, "toggle"},
    Plain{StepKind::HotkeyToggle, "hotkey:toggle"},
    Plain{StepKind::HotkeyHide, "hotkey:hide"},
    Plain{StepKind::HotkeyShow, "hotkey:show"},
    Plain{StepKind::Hang, "hang"},
    Plain{StepKind::KillInHide, "kill-in-hide"},
};

// Keeps empty parts: "a::b" gives {"a", "", "b"} and "" gives {""}. So parts[0] always exists, and
// a stray ':' adds an empty part that fails the field checks or the part count.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// from_chars must consume the whole text and the number must lie in [low, high], both ends
// included. So "12x", "+3", "" and values too big for int all fail.
bool parse_count(const std::string& text, int low, int high, int& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size() && out >= low && out <= high;
}

template <std::size_t N>
bool one_of(const std::array<const char*, N>& names, const std::string& value) {
    return std::ranges::any_of(names, [&](const char* name) { return value == name; });
}

// For example, "release:slow:3" splits into {"release", "slow", "3"} and gives Release, role slow,
// count 3. A known head with the wrong number of parts falls through to nullopt, as does a bare
// "pause".
std::optional<Step> parse_token(const std::string& token) {
    for (const Plain& plain : kPlainSteps)
        if (token == plain.token) return Step{.kind = plain.kind};
    const std::vector<std::string> parts = split(token, ':');
    const std::string& head = parts[0];
    Step step;
    if ((head == "release" || head == "adopt") && parts.size() == 3) {
        step.kind = head == "release" ? StepKind::Release : StepKind::Adopt;
        step.role = parts[1];
        if (!one_of(kRoles, step.role) || !parse_count(parts[2], 1, 1000, step.count)) return std::nullopt;
        return step;
    }
    // The five kinds here share the shape head:role and carry nothing else.
    if ((head == "extra" || head == "quit-helper" || head == "kill-helper" || head == "self-hide" ||
         head == "outside-suspend") &&
        parts.size() == 2) {
        step.kind = head == "extra"             ? StepKind::Extra
                    : head == "quit-helper"     ? StepKind::QuitHelper
                    : head == "kill-helper"     ? StepKind::KillHelper
                    : head == "self-hide"       ? StepKind::SelfHide
                                                : StepKind::OutsideSuspend;
        step.role = parts[1];
        if (!one_of(kRoles, step.role)) return std::nullopt;
        return step;
    }
    // Pause accepts 0 to 60000 ms, so a replayed list may hold pauses far longer than random_step
    // draws.
    if (head == "pause" && parts.size() == 2) {
        step.kind = StepKind::Pause;
        if (!parse_count(parts[1], 0, 60000, step.count)) return std::nullopt;
        return step;
    }
    // The '=' split must give exactly two parts, so "scope=a=b" fails. Scope values pass for both
    // heads, but on/off switches pass only for reload. So "kill-in-hide:freeze=on" and
    // "reload:scope=on" are both rejected.
    if ((head == "reload" || head == "kill-in-hide") && parts.size() == 2) {
        const std::vector<std::string> pair = split(parts[1], '=');
        if (pair.size() != 2) return std::nullopt;
        step.kind = head == "reload" ? StepKind::Reload : StepKind::KillInHide;
        step.setting = pair[0];
        step.value = pair[1];
        const bool scope = step.setting == "scope" && one_of(kScopes, step.value);
        const bool toggle = step.kind == StepKind::Reload && one_of(kSwitches, step.setting) &&
                            (step.value == "on" || step.value == "off");
        if (!scope && !toggle) return std::nullopt;
        return step;
    }
    // Both fields are checked word by word; anything but show/release and end/cancel is rejected.
    if (head == "session-end-in-restore" && parts.size() == 3) {
        step.kind = StepKind::SessionEndInRestore;
        if (parts[1] != "show" && parts[1] != "release") return std::nullopt;
        if (parts[2] != "end" && parts[2] != "cancel") return std::nullopt;
        step.by_release = parts[1] == "release";
        step.cancel = parts[2] == "cancel";
        return step;
    }
    return std::nullopt;
}

// The weight of each kind of step in a random list (out of the sum).
struct Weighted {
    // Drawn with probability weight/106, the sum of the table below. For example, Hide comes 12
    // times in 106 and QuitHelper once.
    StepKind kind;
    int weight;
};
constexpr std::array kWeights{
    Weighted{StepKind::Hide, 12},
    Weighted{StepKind::Show, 12},
    Weighted{StepKind::Toggle, 8},
    Weighted{StepKind::HotkeyToggle, 5},
    Weighted{StepKind::HotkeyHide, 5},
    Weighted{StepKind::HotkeyShow, 5},
    Weighted{StepKind::Release, 7},
    Weighted{StepKind::Adopt, 6},
    Weighted{StepKind::Reload, 7},
    Weighted{StepKind::Extra, 4},
    Weighted{StepKind::Hang, 4},
    Weighted{StepKind::KillInHide, 5},
    Weighted{StepKind::SessionEndInRestore, 6},
    Weighted{StepKind::QuitHelper, 1},
    Weighted{StepKind::KillHelper, 1},
    Weighted{StepKind::SelfHide, 5},
    Weighted{StepKind::OutsideSuspend, 5},
    Weighted{StepKind::Pause, 8},
};

// Both ends are included: pick(random, 0, 1) gives 0 or 1 with equal chance.
int pick(std::mt19937_64& random, int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

// Needs a non-empty list; the index is drawn from 0 to size-1.
template <typename T>
const T& pick_from(std::mt19937_64& random, const std::vector<T>& items) {
    return items[static_cast<std::size_t>(pick(random, 0, static_cast<int>(items.size()) - 1))];
}

// The roll runs from 0 to total-1, and each entry's weight is subtracted until the roll falls
// below one. For example, roll 30: Hide leaves 18, Show leaves 6, then 6 < 8 picks Toggle. Pause
// is the table's last entry, so the starting value matches where the walk would end anyway.
Step random_step(std::mt19937_64& random, const std::vector<std::string>& roles) {
    int total = 0;
    for (const Weighted& w : kWeights) total += w.weight;
    int roll = pick(random, 0, total - 1);
    StepKind kind = StepKind::Pause;
    for (const Weighted& w : kWeights) {
        if (roll < w.weight) {
            kind = w.kind;
            break;
        }
        roll -= w.weight;
    }
    Step step{.kind = kind};
    // Only QuitHelper and KillHelper use this list, so the slow helper is never told to end or
    // killed by a random step.
    std::vector<std::string> others;  // every role but the slow one
    for (const std::string& role : roles)
        if (role != "slow") others.push_back(role);
    switch (kind) {
        case StepKind::Release:
            // Half of them give back windows of the slow helper: the overlaps
            // of its long hides and restores are where faults hide.
            step.role = pick(random, 0, 1) == 0 ? std::string("slow") : pick_from(random, roles);
            step.count = pick(random, 1, 5);
            break;
        case StepKind::Adopt:
            step.role = pick_from(random, roles);
            step.count = pick(random, 1, 4);
            break;
        case StepKind::Reload: {
            // The values 0 to 2 index kSwitches and 3 means a scope change, so a quarter of
            // reloads change the scope.
            const int which = pick(random, 0, 3);
            if (which == 3) {
                step.setting = "scope";
                step.value = kScopes[static_cast<std::size_t>(pick(random, 0, 2))];
            } else {
                step.setting = kSwitches[static_cast<std::size_t>(which)];
                // Freezing is what the invariants watch: mostly on.
                const int on_in_ten = which == 0 ? 7 : 5;
                step.value = pick(random, 0, 9) < on_in_ten ? "on" : "off";
            }
            break;
        }
        case StepKind::Extra: step.role = pick_from(random, roles); break;
        // Half of them carry a scope change. The other half leave the setting empty and print as
        // the bare "kill-in-hide".
        case StepKind::KillInHide:
            if (pick(random, 0, 1) == 0) {
                step.setting = "scope";
                step.value = kScopes[static_cast<std::size_t>(pick(random, 0, 2))];
            }
            break;
        case StepKind::SessionEndInRestore:
            step.by_release = pick(random, 0, 1) == 1;
            step.cancel = pick(random, 0, 1) == 1;
            break;
        case StepKind::QuitHelper:
        case StepKind::KillHelper: step.role = pick_from(random, others); break;
        // The slow helper half the time: its shows land long after core's
        // wait, which is where core must go on following them.
        case StepKind::SelfHide:
            step.role = pick(random, 0, 1) == 0 ? std::string("slow") : pick_from(random, roles);
            break;
        case StepKind::OutsideSuspend: step.role = pick_from(random, roles); break;
        // Random pauses stay between 50 and 1500 ms.
        case StepKind::Pause: step.count = pick(random, 50, 1500); break;
        default: break;
    }
    return step;
}

}  // namespace

// The plain-table loop matches KillInHide only when its setting is empty. So one with a scope
// reaches the switch and prints as "kill-in-hide:scope=tree".
std::string to_token(const Step& step) {
    for (const Plain& plain : kPlainSteps)
        if (step.kind == plain.kind && (step.kind != StepKind::KillInHide || step.setting.empty())) return plain.token;
    switch (step.kind) {
        case StepKind::Release: return "release:" + step.role + ":" + std::to_string(step.count);
        case StepKind::Adopt: return "adopt:" + step.role + ":" + std::to_string(step.count);
        case StepKind::Reload: return "reload:" + step.setting + "=" + step.value;
        case StepKind::Extra: return "extra:" + step.role;
        case StepKind::KillInHide: return "kill-in-hide:" + step.setting + "=" + step.value;
        case StepKind::SessionEndInRestore:
            return std::string("session-end-in-restore:") + (step.by_release ? "release" : "show") + ":" +
                   (step.cancel ? "cancel" : "end");
        case StepKind::QuitHelper: return "quit-helper:" + step.role;
        case StepKind::KillHelper: return "kill-helper:" + step.role;
        case StepKind::SelfHide: return "self-hide:" + step.role;
        case StepKind::OutsideSuspend: return "outside-suspend:" + step.role;
        case StepKind::Pause: return "pause:" + std::to_string(step.count);
        default: return "?";
    }
}

// Tokens are joined by single blanks, with none leading or trailing.
std::string join_steps(const std::vector<Step>& steps) {
    std::string text;
    for (const Step& step : steps) text += (text.empty() ? "" : " ") + to_token(step);
    return text;
}

// Commas are treated as blanks, so "hide,show" and "hide show" give the same list. Parsing stops
// at the first bad token. Empty or all-blank text gives nullopt with "no steps given".
std::optional<std::vector<Step>> parse_steps(std::string_view text, std::string& error) {
    std::vector<Step> steps;
    std::string spaced(text);
    std::ranges::replace(spaced, ',', ' ');
    std::istringstream in(spaced);
    for (std::string token; in >> token;) {
        std::optional<Step> step = parse_token(token);
        if (!step) {
            error = "not a step: '" + token + "'";
            return std::nullopt;
        }
        steps.push_back(std::move(*step));
    }
    if (steps.empty()) error = "no steps given";
    return steps.empty() ? std::nullopt : std::optional(std::move(steps));
}

// The steps draw from the one generator in order, so the same seed, count and roles give the same
// list.
std::vector<Step> random_steps(std::mt19937_64& random, int count, const std::vector<std::string>& roles) {
    std::vector<Step> steps;
    for (int i = 0; i < count; ++i) steps.push_back(random_step(random, roles));
    return steps;
}

}  // namespace veilmark::soak
