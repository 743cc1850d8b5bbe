/*
 * Fills each request by opening /dev/urandom, reading exactly the buffer's size and closing it; a
 * failed open or short read crashes the process.
 */
#include <cstdio>

#include "shell/random_source.hpp"
#include "veilmark/core/agent/crash_handler.hpp"

namespace veilmark::config {

RandomSource system_random_source() {
    return [](std::span<std::uint8_t> out) {
        std::FILE* device = std::fopen("/dev/urandom", "rb");
        bool ok = device != nullptr && std::fread(out.data(), 1, out.size(), device) == out.size();
        if (device != nullptr) std::fclose(device);
        if (!ok) fatal_crash("系统随机数源不可用");
    };
}

}  // namespace veilmark::config
