/*
 * Derives a sequence's plan from its seed using three separate generator streams: salt 1 for the
 * helpers and settings, 2 for the steps, and 3 for choices made inside steps. A replay that
 * replaces the steps therefore keeps the same helpers, settings and choices.
 */
#include "soak_plan.hpp"

#include <array>

namespace veilmark::soak {

namespace {

std::mt19937_64 stream(std::uint64_t seed, std::uint32_t salt) {
    // The seed is split into its two 32-bit halves plus the salt, so seeds that differ only in
    // their high bits still give different streams.
    std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32), salt};
    return std::mt19937_64(sequence);
}

}  // namespace

SequencePlan plan_sequence(std::uint64_t seed, std::optional<int> steps_per_sequence,
                           const std::optional<std::vector<Step>>& replay) {
    SequencePlan plan;
    plan.seed = seed;
    std::mt19937_64 setup = stream(seed, 1);
    plan.helpers = random_helper_plans(setup);
    // Example: chance(8) is true when the draw from 0-9 is 0 to 7, eight times in ten.
    auto chance = [&](int in_ten) { return std::uniform_int_distribution<int>(0, 9)(setup) < in_ten; };
    constexpr std::array kScopes{"self", "tree", "image"};
    plan.settings.freeze = chance(8);
    plan.settings.scope = kScopes[std::uniform_int_distribution<std::size_t>(0, 2)(setup)];
    plan.settings.minimize = chance(3);
    plan.settings.efficiency = chance(3);
    if (replay) {
        plan.steps = *replay;
    } else {
        std::mt19937_64 steps = stream(seed, 2);
        const int count = steps_per_sequence ? *steps_per_sequence : std::uniform_int_distribution<int>(12, 20)(steps);
        std::vector<std::string> roles;
        for (const HelperPlan& helper : plan.helpers) roles.push_back(helper.role);
        plan.steps = random_steps(steps, count, roles);
    }
    return plan;
}

std::mt19937_64 step_choices(std::uint64_t seed) { return stream(seed, 3); }

}  // namespace veilmark::soak
