/*
 * Fills each request from the system-preferred generator; a negative NTSTATUS, which signals
 * failure, crashes the process.
 */
#include <windows.h>
#include <bcrypt.h>

#include "shell/random_source.hpp"
#include "veilmark/core/agent/crash_handler.hpp"

namespace veilmark::config {

RandomSource system_random_source() {
    return [](std::span<std::uint8_t> out) {
        NTSTATUS status = BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0) fatal_crash("系统随机数源不可用");
    };
}

}  // namespace veilmark::config
