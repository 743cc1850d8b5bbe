// A sequence's plan, all of it from its seed: the helpers, core's first
// settings and the random steps (or the steps given for a replay). The
// choices made inside steps (which windows, how long) come from a stream
// of their own, so that a replay of a printed list makes the same ones.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "soak_core.hpp"
#include "soak_helpers.hpp"
#include "soak_steps.hpp"

namespace veilmark::soak {

struct SequencePlan {
    std::uint64_t seed = 0;
    std::vector<HelperPlan> helpers;
    CoreSettings settings;
    std::vector<Step> steps;
};

// `steps_per_sequence`: none for 12-20 at random; `replay`: the steps to run.
SequencePlan plan_sequence(std::uint64_t seed, std::optional<int> steps_per_sequence,
                           const std::optional<std::vector<Step>>& replay);

// The stream for the choices inside the steps of the sequence with `seed`.
std::mt19937_64 step_choices(std::uint64_t seed);

}  // namespace veilmark::soak
