/*
 * Suspends a process through ntdll's NtSuspendProcess on construction and resumes it once through
 * NtResumeProcess, either on release() or at destruction; suspended_ makes sure the resume happens
 * only once.
 */
#include "soak_outside_suspension.hpp"

namespace veilmark::soak {

OutsideSuspension::OutsideSuspension(DWORD pid) : process_(OpenProcess(PROCESS_SUSPEND_RESUME, FALSE, pid)) {
    if (process_ && call("NtSuspendProcess")) suspended_ = true;
}

OutsideSuspension::~OutsideSuspension() {
    release();
    if (process_) CloseHandle(process_);
}

bool OutsideSuspension::release() {
    if (!suspended_) return false;
    // Cleared before the resume, so a failed resume is not tried again by the destructor.
    suspended_ = false;
    return call("NtResumeProcess");
}

bool OutsideSuspension::call(const char* name) const {
    using Call = LONG(NTAPI*)(HANDLE);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return false;
    auto entry = reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(ntdll, name)));
    // NTSTATUS success values are non-negative.
    return entry && entry(process_) >= 0;
}

}  // namespace veilmark::soak
