// The running system's process operations: suspend and resume, the look for
// a visible window, working-set trim, and efficiency mode.
#include "effects/win/process_operations_win.hpp"

#include <windows.h>
#include <psapi.h>

#include "veilmark/core/effects/process_identity.hpp"
#include "veilmark/core/effects/process_suspend.hpp"
#include "veilmark/core/platform/win32.hpp"
#include "veilmark/core/targets/window_enumeration.hpp"

namespace veilmark {

namespace {

// The process power-throttling information as the system takes it.
struct PowerThrottlingState {
    // The system accepts the structure only with version 1.
    ULONG version = 1;
    // Bits the caller takes charge of; bits left clear are left to the system's own choice.
    ULONG control_mask = 0;
    // Of the controlled bits, those that are switched on.
    ULONG state_mask = 0;
};
// The execution-speed bit, the one efficiency mode sets.
constexpr ULONG kThrottleExecutionSpeed = 0x1;
constexpr int kProcessPowerThrottlingClass = 4;

using ProcessInformationCall = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);

// Looked up at run time: older systems (and Wine) lack one or both.
ProcessInformationCall kernel32_call(const char* name) {
    // kernel32 is mapped into every Win32 process, so a module handle is enough and no load
    // reference is taken.
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (!kernel32) return nullptr;
    return reinterpret_cast<ProcessInformationCall>(reinterpret_cast<void*>(GetProcAddress(kernel32, name)));
}

ProcessInformationCall get_process_information() {
    // Resolved once; a missing export stays cached as null.
    static const ProcessInformationCall call = kernel32_call("GetProcessInformation");
    return call;
}

ProcessInformationCall set_process_information() {
    static const ProcessInformationCall call = kernel32_call("SetProcessInformation");
    return call;
}

class WindowsThrottledProcess final : public ThrottledProcess {
public:
    // Owns one handle, opened with query and set-information rights, that every query and change
    // below uses.
    explicit WindowsThrottledProcess(UniqueHandle process) : process_(std::move(process)) {}

    std::optional<bool> throttling_controlled() override {
        const ProcessInformationCall query = get_process_information();
        if (!query) return std::nullopt;
        PowerThrottlingState state;
        if (!query(process_.get(), kProcessPowerThrottlingClass, &state, sizeof state)) return std::nullopt;
        // Reports only whether execution speed is under explicit control; the on or off state is
        // not returned.
        return (state.control_mask & kThrottleExecutionSpeed) != 0;
    }

    std::expected<void, EfficiencyError> set_power_throttling(bool on) override {
        const ProcessInformationCall set = set_process_information();
        // A missing SetProcessInformation is reported as ERROR_PROC_NOT_FOUND, the code for a
        // missing export.
        if (!set) return std::unexpected(EfficiencyError{EfficiencyError::Kind::EcoQosFailed, os_error(ERROR_PROC_NOT_FOUND).text()});
        PowerThrottlingState state;
        // on sets the bit in both masks, which forces throttling on. off clears both, which hands
        // the choice back to the system rather than forcing it off.
        state.control_mask = on ? kThrottleExecutionSpeed : 0;
        state.state_mask = on ? kThrottleExecutionSpeed : 0;
        if (!set(process_.get(), kProcessPowerThrottlingClass, &state, sizeof state)) {
            return std::unexpected(EfficiencyError{EfficiencyError::Kind::EcoQosFailed, last_os_error().text()});
        }
        return {};
    }

    std::optional<PriorityClass> priority_class() override {
        const DWORD value = GetPriorityClass(process_.get());
        // GetPriorityClass returns 0 on failure, which becomes unknown.
        if (value == 0) return std::nullopt;
        if (value == NORMAL_PRIORITY_CLASS) return PriorityClass::Normal;
        if (value == IDLE_PRIORITY_CLASS) return PriorityClass::Idle;
        // Any other class, such as high or below normal, counts as Other.
        return PriorityClass::Other;
    }

    bool set_priority_class(PriorityClass priority) override {
        // Other names no single class, so it cannot be set.
        if (priority == PriorityClass::Other) return false;
        const DWORD value = priority == PriorityClass::Idle ? IDLE_PRIORITY_CLASS : NORMAL_PRIORITY_CLASS;
        return SetPriorityClass(process_.get(), value) != FALSE;
    }

private:
    UniqueHandle process_;
};

}  // namespace

bool WindowsProcessOperations::pssuspend_present(const std::filesystem::path& folder) {
    return veilmark::pssuspend_present(folder);
}

std::expected<void, EffectError> WindowsProcessOperations::run_pssuspend(const std::filesystem::path& folder,
                                                                         const std::vector<std::string>& arguments,
                                                                         std::chrono::milliseconds limit) {
    return veilmark::run_pssuspend(folder, arguments, limit);
}

// These forward to the free functions of the same purpose, which hold the work.
std::expected<void, EffectError> WindowsProcessOperations::suspend(std::uint32_t pid) { return nt_suspend_process(pid); }

std::expected<void, EffectError> WindowsProcessOperations::resume(std::uint32_t pid) { return nt_resume_process(pid); }

bool WindowsProcessOperations::shows_window(std::uint32_t pid) { return process_shows_window(pid); }

std::int64_t WindowsProcessOperations::created_at(std::uint32_t pid) { return process_created_at(pid); }

std::optional<std::uint64_t> WindowsProcessOperations::working_set_size(std::uint32_t pid) {
    // Limited query rights suffice for the memory counters.
    auto process = open_process(PROCESS_QUERY_LIMITED_INFORMATION, pid);
    if (!process) return std::nullopt;
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    // The K32 form of the call is exported by kernel32 itself.
    if (!K32GetProcessMemoryInfo(process->get(), &counters, sizeof counters)) return std::nullopt;
    // The bytes currently in the working set.
    return counters.WorkingSetSize;
}

std::expected<void, EffectError> WindowsProcessOperations::empty_working_set(std::uint32_t pid) {
    // Changing the working-set limits needs PROCESS_SET_QUOTA.
    auto process = open_process(PROCESS_SET_QUOTA, pid);
    if (!process) return std::unexpected(EffectError::open_process(process.error().text()));
    // Limits of (-1, -1) empty the working set.
    if (!SetProcessWorkingSetSizeEx(process->get(), static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1), 0)) {
        return std::unexpected(EffectError::trim_failed(last_os_error().text()));
    }
    return {};
}

std::expected<std::unique_ptr<ThrottledProcess>, EfficiencyError> WindowsProcessOperations::open_for_efficiency(
    std::uint32_t pid) {
    // Both rights are requested together: query for reading throttling and priority, set for
    // changing them. If either right is refused, the open fails.
    auto process = open_process(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_SET_INFORMATION, pid);
    if (!process) return std::unexpected(EfficiencyError{EfficiencyError::Kind::OpenProcess, process.error().text()});
    return std::make_unique<WindowsThrottledProcess>(std::move(*process));
}

// An unknown path becomes empty text rather than an error.
std::string WindowsProcessOperations::image_path(std::uint32_t pid) { return process_image_path(pid).value_or(std::string()); }

}  // namespace veilmark
