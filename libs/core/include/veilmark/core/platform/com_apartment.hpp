// COM for the calling thread for the length of a scope; uninitialised at the
// end only when this scope's own initialisation succeeded (a thread that
// already has COM in another model keeps it).
#pragma once

#include <objbase.h>

namespace veilmark {

class ComApartment {
public:
    enum class Model {
        Multithreaded,
        // Single-threaded without OLE 1.0 DDE, as the shell's file and
        // execute calls want it.
        ShellSingleThreaded,
    };

    explicit ComApartment(Model model = Model::Multithreaded)
        : result_(CoInitializeEx(nullptr, model == Model::Multithreaded
                                              ? COINIT_MULTITHREADED
                                              : COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComApartment() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    HRESULT result_;
};

}  // namespace veilmark
