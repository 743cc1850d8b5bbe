/*
 * Turns the command line into Options. Every switch except --keep takes the next argument as its
 * value. Unknown switches, missing values, bad numbers and a replay without a seed are refused,
 * with the reason in error.
 */
#include "soak_options.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace veilmark::soak {

namespace {

template <typename Number>
bool parse_number(std::string_view text, Number& out) {
    // The whole text must be consumed, so "12x" and "" fail. An out-of-range value, or a minus
    // sign for the unsigned seed, also fails.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

const char* usage() {
    return "usage: soak [--seed <n>] [--minutes <m>] [--sequences <n>] [--steps <n>] [--replay \"<steps>\"] [--keep]";
}

std::optional<Options> parse_options(int argc, char** argv, std::string& error) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (name == "--keep") {
            options.keep = true;
            continue;
        }
        // A last argument other than --keep is refused here, even if it is an unknown switch.
        if (i + 1 >= argc) {
            error = std::string("unknown switch or missing value: ") + argv[i];
            return std::nullopt;
        }
        const std::string_view value = argv[++i];
        bool ok = true;
        if (name == "--seed") {
            ok = parse_number(value, options.seed);
            options.seed_given = true;
        } else if (name == "--minutes") {
            char* end = nullptr;
            const std::string text(value);
            const double minutes = std::strtod(text.c_str(), &end);
            // "1.5" is taken; "0", "-2" and "1.5m" are refused.
            ok = end == text.c_str() + text.size() && minutes > 0;
            options.minutes = minutes;
        } else if (name == "--sequences") {
            int count = 0;
            ok = parse_number(value, count) && count > 0;
            options.sequences = count;
        } else if (name == "--steps") {
            int count = 0;
            ok = parse_number(value, count) && count > 0;
            options.steps = count;
        } else if (name == "--replay") {
            // parse_steps fills error itself, so it is returned as is.
            options.replay = parse_steps(value, error);
            if (!options.replay) return std::nullopt;
        } else {
            error = "unknown switch: " + std::string(name);
            return std::nullopt;
        }
        if (!ok) {
            error = "not a valid value for " + std::string(name) + ": " + std::string(value);
            return std::nullopt;
        }
    }
    // The replayed steps only repeat the failure under the seed that chose them.
    if (options.replay && !options.seed_given) {
        error = "--replay needs the --seed printed with the failure";
        return std::nullopt;
    }
    return options;
}

}  // namespace veilmark::soak
