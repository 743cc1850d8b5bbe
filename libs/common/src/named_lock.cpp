// The ownership of a NamedLock; acquiring and releasing it are per platform
// (src/win, src/posix).
#include "veilmark/common/file_system.hpp"

namespace veilmark {

NamedLock::NamedLock(NamedLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

NamedLock& NamedLock::operator=(NamedLock&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

NamedLock::~NamedLock() { release(); }

}  // namespace veilmark
