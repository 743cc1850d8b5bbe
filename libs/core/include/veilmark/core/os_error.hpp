// An operating-system error: its code and the system's text for it.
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

    friend bool operator==(const OsError&, const OsError&) = default;
};

}  // namespace veilmark
