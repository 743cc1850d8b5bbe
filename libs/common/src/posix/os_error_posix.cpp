// POSIX body of OsError: errno codes and strerror texts.
#include <cerrno>
#include <cstring>

#include "veilmark/common/os_error.hpp"

namespace veilmark {

bool OsError::not_found() const { return code == ENOENT; }

OsError os_error(std::uint32_t code) { return OsError{code, std::strerror(static_cast<int>(code))}; }

OsError last_os_error() { return os_error(static_cast<std::uint32_t>(errno)); }

}  // namespace veilmark
