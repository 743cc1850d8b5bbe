// Thin wrappers of the file-system calls the data files need, with the
// operating system's own error texts. Portable callers see only paths,
// bytes and `OsError`; the Windows and POSIX bodies live in src/win and
// src/posix.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veilmark/common/os_error.hpp"

namespace veilmark {

using FileResult = std::expected<void, OsError>;

// The path as text (UTF-8; what the system cannot express is replaced).
std::string path_text(const std::filesystem::path& path);
// The path as UTF-8 text; none when it is not valid Unicode.
std::optional<std::string> path_text_strict(const std::filesystem::path& path);
// A path from UTF-8 text.
std::filesystem::path path_from_utf8(std::string_view text);

// The whole content of a file. Other programs may read, write, rename or
// delete the file meanwhile (full sharing).
std::expected<std::string, OsError> read_file_bytes(const std::filesystem::path& path);

// Creates or truncates the file and writes all bytes. Succeeds only when
// every byte was written, the data was flushed to the disk and the file was
// closed without error.
FileResult write_file_flushed(const std::filesystem::path& path, std::string_view bytes);
// The same without forcing the data to the disk: for files that need only
// survive a crash of the program, not of the machine.
FileResult write_file_unflushed(const std::filesystem::path& path, std::string_view bytes);

// Creates a file that must not exist yet, opened for reading and writing,
// and closes it again.
FileResult create_new_file(const std::filesystem::path& path);

// Renames a file or folder; an existing target file is replaced.
FileResult rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies a file; an existing target file is overwritten.
FileResult copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

FileResult remove_file(const std::filesystem::path& path);

// Creates the folder with every missing parent; an existing folder is fine.
FileResult create_folders(const std::filesystem::path& path);

// The name under which the system finally knows a file: on Windows the full
// path with short names resolved as far as the path exists and the links of
// its folder followed, without opening the file itself; elsewhere the
// absolute path. Two spellings of one file give the same text, up to letter
// case.
std::filesystem::path final_path(const std::filesystem::path& path);

// True when the file system answers a metadata query for the path.
bool path_exists(const std::filesystem::path& path);

// The names of the entries of a folder, in listing order ("." and ".."
// left out).
std::expected<std::vector<std::filesystem::path>, OsError> list_folder(const std::filesystem::path& path);

// The full path of the running executable, when the system tells it.
std::optional<std::filesystem::path> current_executable_path();

std::uint32_t current_process_id();

// The value of an environment variable as a path; none when unset, empty
// when the system fails to return it.
std::optional<std::filesystem::path> environment_path(std::string_view name);

// A lock shared by every process of the user's session that asks for the
// same name (a named mutex on Windows, a locked file elsewhere). Held until
// destroyed, which must happen on the thread that acquired it. The name may hold letters, digits, "_" and "-".
class NamedLock {
public:
    static std::expected<NamedLock, OsError> acquire(std::string_view name, std::chrono::milliseconds timeout);

    NamedLock(NamedLock&& other) noexcept;
    NamedLock& operator=(NamedLock&& other) noexcept;
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;
    ~NamedLock();

private:
    explicit NamedLock(std::intptr_t handle) : handle_(handle) {}
    void release() noexcept;
    std::intptr_t handle_ = -1;
};

}  // namespace veilmark
