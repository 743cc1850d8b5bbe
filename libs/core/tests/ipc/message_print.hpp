// Readable pipe messages in test failures.
#pragma once

#include <ostream>

#include "veilmark/common/pipe_protocol.hpp"

namespace veilmark {

inline void PrintTo(const Command& command, std::ostream* out) { *out << command.serialize(); }
inline void PrintTo(const Response& response, std::ostream* out) { *out << response.serialize(); }

}  // namespace veilmark
