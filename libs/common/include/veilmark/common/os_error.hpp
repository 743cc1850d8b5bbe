// An error of the operating system: its code (GetLastError on Windows, errno
// elsewhere) and the system's text for it. The Windows and POSIX bodies live
// in src/win and src/posix.
#pragma once

#include <cstdint>
#include <string>

namespace veilmark {

struct OsError {
    std::uint32_t code = 0;
    // The system's message for the code (in the system's language), without
    // the trailing line break.
    std::string message;

    // "{message} (os error {code})", the form shown to users and written to logs.
    std::string text() const { return message + " (os error " + std::to_string(code) + ")"; }

    // The code says that a file, or a folder on its path, does not exist.
    bool not_found() const;

    friend bool operator==(const OsError&, const OsError&) = default;
};

// The error of a code, with the system's message for it.
OsError os_error(std::uint32_t code);
// os_error of the calling thread's last error.
OsError last_os_error();

}  // namespace veilmark
