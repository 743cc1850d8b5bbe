// POSIX bodies of the file-system wrappers (host build and its tests).
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "veilmark/common/file_system.hpp"
#include "veilmark/common/file_time.hpp"
#include "veilmark/common/utf8.hpp"

namespace veilmark {
namespace {

// Owns one descriptor and closes it when destroyed; a negative value means none is held. Copying
// is deleted so no two owners can close the same number.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    [[nodiscard]] int get() const { return fd_; }
    // Gives up the descriptor before closing it, so the destructor cannot close it a second time.
    // It reports whether ::close succeeded, which lets the write paths pass a close error on to
    // their caller.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Adds O_CLOEXEC so descriptors are not inherited by programs this process executes. An open
// interrupted by a signal is retried; any other failure returns -1 with errno kept for
// last_os_error.
int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd = -1;
    do fd = ::open(path, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// A write may take fewer bytes than offered, so the loop drops what was written and goes again:
// 100 bytes with a first write of 60 leaves 40 for the next round. A zero-byte write becomes
// ENOSPC so the loop cannot spin without progress.
FileResult write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error());
        }
        if (written == 0) return std::unexpected(os_error(ENOSPC));
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

std::optional<std::string> path_text_strict(const std::filesystem::path& path) {
    if (!is_valid_utf8(path.native())) return std::nullopt;
    return path.native();
}

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

// Reads 64 KiB chunks until read returns 0 at end of file. Interrupted reads are retried, and any
// other failure discards the bytes gathered so far.
std::expected<std::string, OsError> read_file_bytes(const std::filesystem::path& path) {
    Fd file(open_retrying(path.c_str(), O_RDONLY));
    if (!file.valid()) return std::unexpected(last_os_error());
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error());
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

namespace {

// O_TRUNC empties an existing file first. With flush set, fsync runs before close, so the bytes
// are on disk before the caller goes on, for instance to rename the file into place.
FileResult write_whole_file(const std::filesystem::path& path, std::string_view bytes, bool flush) {
    Fd file(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666));
    if (!file.valid()) return std::unexpected(last_os_error());
    if (auto written = write_all(file.get(), bytes); !written) return written;
    if (flush && ::fsync(file.get()) != 0) return std::unexpected(last_os_error());
    if (!file.close()) return std::unexpected(last_os_error());
    return {};
}

}  // namespace

FileResult write_file_flushed(const std::filesystem::path& path, std::string_view bytes) {
    return write_whole_file(path, bytes, true);
}

FileResult write_file_unflushed(const std::filesystem::path& path, std::string_view bytes) {
    return write_whole_file(path, bytes, false);
}

// O_EXCL makes the open fail with EEXIST when the path exists, so checking and creating are one
// step. The new file is left empty.
FileResult create_new_file(const std::filesystem::path& path) {
    Fd file(open_retrying(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666));
    if (!file.valid()) return std::unexpected(last_os_error());
    return {};
}

FileResult rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_os_error());
    return {};
}

// The whole source is held in memory before the target is truncated or created. An existing target
// keeps its own permission bits, and nothing is synced.
FileResult copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    auto bytes = read_file_bytes(from);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    Fd file(open_retrying(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666));
    if (!file.valid()) return std::unexpected(last_os_error());
    if (auto written = write_all(file.get(), *bytes); !written) return written;
    if (!file.close()) return std::unexpected(last_os_error());
    return {};
}

FileResult remove_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) return std::unexpected(last_os_error());
    return {};
}

// Parents are made first. The recursion stops at the root (no relative part) or at an empty
// parent, so for "a/b/c" mkdir runs for "a", then "a/b", then "a/b/c". An existing directory
// counts as success; an existing non-directory gives EEXIST.
FileResult create_folders(const std::filesystem::path& path) {
    if (path.empty()) return {};
    struct stat info{};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return {};
        return std::unexpected(os_error(EEXIST));
    }
    const std::filesystem::path parent = path.parent_path();
    if (path.has_relative_path() && !parent.empty() && parent != path) {
        if (auto made = create_folders(parent); !made) return made;
    }
    if (::mkdir(path.c_str(), 0777) != 0) {
        const int code = errno;
        // EEXIST here means the path appeared after the stat above failed. A directory made in
        // between still counts as success.
        if (code == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
        return std::unexpected(os_error(code));
    }
    return {};
}

std::filesystem::path final_path(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(path, error);
    return error || full.empty() ? path : full;
}

// stat follows symbolic links, so a dangling link reports false, as does any other stat failure.
bool path_exists(const std::filesystem::path& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0;
}

std::optional<std::int64_t> last_write_time_ms(const std::filesystem::path& path) {
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    // Nanoseconds are truncated to whole milliseconds: 12 s and 345678901 ns give 12345.
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

// Returns entry names only, not joined to the folder, in the order readdir yields them, which is
// not sorted.
std::expected<std::vector<std::filesystem::path>, OsError> list_folder(const std::filesystem::path& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return std::unexpected(last_os_error());
    std::vector<std::filesystem::path> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") names.emplace_back(std::string(name));
    }
    ::closedir(dir);
    return names;
}

std::optional<std::filesystem::path> current_executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return path;
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::optional<std::filesystem::path> environment_path(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::filesystem::path(value);
}

// A lock file in the temporary folder's "veilmark-locks", held with flock. Every open of the
// file is its own open file description, so the lock also excludes other
// threads of this process.
std::expected<NamedLock, OsError> NamedLock::acquire(std::string_view name, std::chrono::milliseconds timeout) {
    std::error_code ignored;
    // An error from temp_directory_path is ignored, and an empty result falls back to /tmp.
    std::filesystem::path folder = std::filesystem::temp_directory_path(ignored);
    if (folder.empty()) folder = "/tmp";
    folder /= "veilmark-locks";
    if (auto made = create_folders(folder); !made) return std::unexpected(made.error());
    const std::filesystem::path file = folder / (std::string(name) + ".lock");
    // The file is opened or created but never removed, not even by release, so every caller locks
    // the same file.
    const int fd = open_retrying(file.c_str(), O_RDWR | O_CREAT, 0666);
    if (fd < 0) return std::unexpected(last_os_error());
    // A steady clock keeps wall-clock changes from moving the deadline. With a zero timeout, flock
    // is tried exactly once before ETIMEDOUT.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Non-blocking attempts are polled every 2 ms. On success the descriptor passes to the
        // NamedLock; on each failure path it is closed here.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return NamedLock(fd);
        const int code = errno;
        if (code != EWOULDBLOCK && code != EINTR) {
            ::close(fd);
            return std::unexpected(os_error(code));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            return std::unexpected(os_error(ETIMEDOUT));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void NamedLock::release() noexcept {
    // A handle of -1 means nothing is held, so a second release does nothing. Unlocking, closing
    // and then resetting the handle keeps it that way.
    if (handle_ == -1) return;
    ::flock(static_cast<int>(handle_), LOCK_UN);
    ::close(static_cast<int>(handle_));
    handle_ = -1;
}

}  // namespace veilmark
