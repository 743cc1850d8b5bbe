// A process suspended by a tool other than core, as the soak plays one:
// NtSuspendProcess at the start, NtResumeProcess at the end (or release()),
// each taken from ntdll by name. The suspend count is the system's: core's
// own freezes and resumes of the process add to and take from it, and with
// this one held the process never runs.
#pragma once

#include <windows.h>

namespace veilmark::soak {

class OutsideSuspension {
public:
    explicit OutsideSuspension(DWORD pid);
    ~OutsideSuspension();
    OutsideSuspension(const OutsideSuspension&) = delete;
    OutsideSuspension& operator=(const OutsideSuspension&) = delete;

    // Whether the suspend went through and is not released yet.
    bool held() const { return suspended_; }
    // Resumes the process once (what this suspension added); false when
    // the resume failed or nothing was held.
    bool release();

private:
    bool call(const char* name) const;

    HANDLE process_ = nullptr;
    bool suspended_ = false;
};

}  // namespace veilmark::soak
