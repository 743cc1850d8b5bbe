// An owning reference to a COM interface: released when it goes out of scope.
#pragma once

#include <unknwn.h>

#include <utility>

namespace veilmark {

template <typename T>
class ComRef {
public:
    ComRef() = default;
    ~ComRef() { reset(); }
    ComRef(ComRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ComRef& operator=(ComRef&& other) noexcept {
        if (this != &other) {
            reset();
            ptr_ = std::exchange(other.ptr_, nullptr);
        }
        return *this;
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

    // For out-parameters: releases what is held and hands out the slot.
    T** put() {
        reset();
        return &ptr_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }

    void reset() {
        if (ptr_) std::exchange(ptr_, nullptr)->Release();
    }

    // QueryInterface for another interface of the same object.
    template <typename U>
    HRESULT query(REFIID iid, ComRef<U>& out) const {
        return ptr_ ? ptr_->QueryInterface(iid, out.put_void()) : E_POINTER;
    }

private:
    T* ptr_ = nullptr;
};

}  // namespace veilmark
