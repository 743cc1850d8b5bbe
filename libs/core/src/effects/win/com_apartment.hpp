// COM for the calling thread (multithreaded) for the length of a scope;
// uninitialised at the end only when this scope's call succeeded.
#pragma once

#include <objbase.h>

namespace veilmark {

class ComApartment {
public:
    ComApartment() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComApartment() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    HRESULT result_;
};

}  // namespace veilmark
