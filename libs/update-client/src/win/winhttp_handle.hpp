// Owns one WinHTTP handle (session, connection or request).
#pragma once

#include <windows.h>
#include <winhttp.h>

namespace veilmark::update_client {

// Move-only owner of one handle: it is closed with WinHttpCloseHandle when the object is
// destroyed, reset or assigned over. A moved-from object holds null and closes nothing.
class WinHttpHandle {
public:
    WinHttpHandle() = default;
    explicit WinHttpHandle(HINTERNET handle) : handle_(handle) {}
    ~WinHttpHandle() { reset(); }
    WinHttpHandle(WinHttpHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    WinHttpHandle& operator=(WinHttpHandle&& other) noexcept {
        if (this != &other) {
            // The held handle is closed before the other's is taken, so it does not leak. The
            // self-check stops a self-move from closing the handle it would then keep.
            reset();
            handle_ = other.handle_;
            other.handle_ = nullptr;
        }
        return *this;
    }
    WinHttpHandle(const WinHttpHandle&) = delete;
    WinHttpHandle& operator=(const WinHttpHandle&) = delete;

    HINTERNET get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset() {
        if (handle_ != nullptr) WinHttpCloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HINTERNET handle_ = nullptr;
};

}  // namespace veilmark::update_client
