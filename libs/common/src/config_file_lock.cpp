/*
 * Turns a config file path into a system-wide lock name and takes that lock with the shared
 * timeout, so paths that differ only in letter case or separator style wait on the same lock.
 */
#include "veilmark/common/config_file_lock.hpp"

#include <cstdint>
#include <cstdio>

#include "veilmark/common/config_words.hpp"

namespace veilmark {

std::string config_lock_name(const std::filesystem::path& file) {
    std::filesystem::path full = final_path(file);
    std::string text = ascii_lower(path_text(full.make_preferred()));
    // 64-bit FNV-1a over the lowercased text; 16 hex digits keep the name one length for any path.
    std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return "Veilmark_ConfigSave_" + std::string(digits);
}

std::expected<NamedLock, OsError> lock_config_file(const std::filesystem::path& file) {
    return NamedLock::acquire(config_lock_name(file), kConfigLockTimeout);
}

}  // namespace veilmark
