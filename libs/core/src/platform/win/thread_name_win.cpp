/*
 * Gives the current thread a description that debuggers and tools can show, and does nothing when
 * kernel32 has no SetThreadDescription.
 */
#include <windows.h>

#include <string>

#include "veilmark/core/platform/thread_name.hpp"

namespace veilmark {

void name_current_thread(const char* name) {
    // SetThreadDescription exists from Windows 10 1607 on; look it up.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel) return;
    auto set_description =
        reinterpret_cast<SetDescription>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
    if (!set_description) return;
    std::wstring wide;
    // Each byte widens to the code unit of the same value, with no UTF-8 decoding; the name must
    // end in a zero byte.
    for (const char* p = name; *p; ++p) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
    set_description(GetCurrentThread(), wide.c_str());
}

}  // namespace veilmark
