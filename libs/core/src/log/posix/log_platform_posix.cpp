/*
 * Reads the local wall-clock time to the second and appends bytes to a file for the logger on
 * POSIX systems, ignoring failures.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "../log_platform.hpp"

namespace veilmark::log_platform {

log_detail::LocalDateTime local_now() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

void append_to_file(const std::filesystem::path& file, std::string_view bytes) {
    // O_CLOEXEC keeps the descriptor out of programs this process starts; 0644 applies only when
    // the file is created, after the umask.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // O_APPEND puts the single write at the end, whoever else appends.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // An interrupted write is retried, and a short write continues from where it stopped.
        if (n < 0 && errno == EINTR) continue;
        // Any other error, or a zero-byte write, ends the loop silently.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace veilmark::log_platform
