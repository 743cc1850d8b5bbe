/*
 * Switches the calling thread's DPI awareness through user32 functions that are looked up at run
 * time, so a missing export only makes the call fail. make_thread_per_monitor_dpi_aware tries the
 * V2 per-monitor context first and then the first per-monitor context. It reports success by
 * reading the thread's awareness back, not by trusting either set call.
 */
#include "veilmark/core/platform/dpi_awareness.hpp"

#include <windows.h>

namespace veilmark {
namespace {

// The DPI awareness contexts are pseudo handles with fixed values.
using AwarenessContext = HANDLE;
const AwarenessContext kUnaware = reinterpret_cast<AwarenessContext>(static_cast<LONG_PTR>(-1));
const AwarenessContext kPerMonitorAware = reinterpret_cast<AwarenessContext>(static_cast<LONG_PTR>(-3));
const AwarenessContext kPerMonitorAwareV2 = reinterpret_cast<AwarenessContext>(static_cast<LONG_PTR>(-4));
// The awareness value of a per-monitor aware context.
constexpr int kAwarenessPerMonitor = 2;

using SetThreadContext = AwarenessContext(WINAPI*)(AwarenessContext);
using GetThreadContext = AwarenessContext(WINAPI*)();
using AwarenessOfContext = int(WINAPI*)(AwarenessContext);

// Uses the user32 module already loaded in the process and never loads it; a missing module or
// export gives null.
FARPROC user32_call(const char* name) {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 ? GetProcAddress(user32, name) : nullptr;
}

bool set_thread_context(AwarenessContext context) {
    const auto set = reinterpret_cast<SetThreadContext>(user32_call("SetThreadDpiAwarenessContext"));
    // The set function returns the previous context, so null from it marks a context the system
    // rejected.
    return set && set(context) != nullptr;
}

}  // namespace

bool thread_is_per_monitor_dpi_aware() {
    const auto get = reinterpret_cast<GetThreadContext>(user32_call("GetThreadDpiAwarenessContext"));
    const auto awareness = reinterpret_cast<AwarenessOfContext>(user32_call("GetAwarenessFromDpiAwarenessContext"));
    return get && awareness && awareness(get()) == kAwarenessPerMonitor;
}

bool make_thread_per_monitor_dpi_aware() {
    if (!set_thread_context(kPerMonitorAwareV2)) set_thread_context(kPerMonitorAware);
    return thread_is_per_monitor_dpi_aware();
}

bool make_thread_dpi_unaware() { return set_thread_context(kUnaware); }

}  // namespace veilmark
