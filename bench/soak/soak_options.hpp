// The soak's switches:
//   --seed <n>          the run's seed (default: from the clock); sequence i
//                       (from 0) has the seed <n> + i
//   --minutes <m>       run sequences until the time is up (the one under
//                       way finishes)
//   --sequences <n>     at most n sequences (default 1 when neither is given)
//   --steps <n>         steps per sequence (default 12-20 at random)
//   --replay "<steps>"  one sequence with exactly these steps and the seed
//                       given for the choices inside them
//   --keep              keep every sequence's program folder (a failing
//                       sequence's folder is always kept)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "soak_steps.hpp"

namespace veilmark::soak {

struct Options {
    std::uint64_t seed = 0;
    bool seed_given = false;
    std::optional<double> minutes;
    std::optional<int> sequences;
    std::optional<int> steps;
    std::optional<std::vector<Step>> replay;
    bool keep = false;
};

// None, with the reason in `error`, for switches it does not take.
std::optional<Options> parse_options(int argc, char** argv, std::string& error);
const char* usage();

}  // namespace veilmark::soak
