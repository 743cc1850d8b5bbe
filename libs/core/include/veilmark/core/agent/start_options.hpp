// What core's command line asks for. Two words are known, compared exactly:
// "elevated" (a restart with administrator rights whose predecessor may
// still be shutting down) and "smoke" (end the run by itself after the
// milliseconds given in the next argument). Everything else is ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace veilmark {

inline constexpr std::uint32_t kDefaultSmokeMs = 3000;

struct StartOptions {
    bool elevated = false;
    // Present in smoke mode: milliseconds until the agent quits by itself.
    std::optional<std::uint32_t> smoke_ms;
};

// The argument after "smoke": a decimal unsigned 32-bit number with an
// optional leading "+". Missing, empty, a sign alone, negative, not all
// digits or too large gives the default.
std::uint32_t parse_smoke_ms(std::optional<std::string_view> argument);

// The whole argument list, the program path included.
StartOptions parse_start_arguments(std::span<const std::string> arguments);

}  // namespace veilmark
