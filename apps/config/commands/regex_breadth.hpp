// How broad a rule's regular expression is: how many of 200 fixed sample
// texts (program paths and random strings) it matches. The page asks before
// saving and warns about expressions that match more than half.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veilmark::config {

inline constexpr std::size_t kBreadthSampleCount = 200;

// The sample texts, built once per process from a fixed seed: the same 200
// texts in every run and on every machine.
const std::vector<std::string>& regex_breadth_samples();

// For each pattern in order: none when it does not compile, else the number
// of samples in which it finds a match anywhere. Patterns are compiled and
// cached as the rules' patterns are (cached_regex); safe to call from
// several threads at once.
std::vector<std::optional<std::uint32_t>> regex_breadth(const std::vector<std::string>& patterns);

}  // namespace veilmark::config
