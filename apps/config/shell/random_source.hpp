// Random bytes and numbers for tokens, cookie secrets, stream ids and style
// nonces. The system source is the operating system's cryptographic one;
// tests inject their own.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace veilmark::config {

// Fills the buffer with random bytes.
using RandomSource = std::function<void(std::span<std::uint8_t>)>;

// BCryptGenRandom on Windows, the kernel's random device elsewhere. A failure
// of the system source is a crash: nothing may run on predictable secrets.
RandomSource system_random_source();

// Lower-case hex of `bytes` random bytes.
std::string random_hex(const RandomSource& random, std::size_t bytes);

std::uint64_t random_u64(const RandomSource& random);

}  // namespace veilmark::config
