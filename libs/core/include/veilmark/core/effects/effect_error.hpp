// The errors of freezing, trimming and efficiency mode, with the texts the
// log shows for them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <string>

namespace veilmark {

struct EffectError {
    enum class Kind : std::uint8_t { NtdllMissing, OpenProcess, NtStatus, TrimFailed, PssuspendMissing, PssuspendFailed };
    Kind kind = Kind::OpenProcess;
    // The export's name (NtdllMissing, NtStatus), the system error's text
    // (OpenProcess, TrimFailed) or the tool's failure detail (PssuspendFailed).
    std::string detail;
    std::int32_t status = 0;  // NtStatus
    // PssuspendFailed because the tool did not end in time and was ended:
    // it may have done its work, so nothing else is tried.
    bool timed_out = false;

    static EffectError ntdll_missing(std::string name) { return {Kind::NtdllMissing, std::move(name)}; }
    static EffectError open_process(std::string os_error_text) { return {Kind::OpenProcess, std::move(os_error_text)}; }
    static EffectError nt_status(std::string name, std::int32_t status) { return {Kind::NtStatus, std::move(name), status}; }
    static EffectError trim_failed(std::string os_error_text) { return {Kind::TrimFailed, std::move(os_error_text)}; }
    static EffectError pssuspend_missing() { return {Kind::PssuspendMissing, {}}; }
    static EffectError pssuspend_failed(std::string detail) { return {Kind::PssuspendFailed, std::move(detail)}; }
    // The tool ran past its time limit and was ended.
    static EffectError pssuspend_timed_out(std::chrono::milliseconds limit);

    std::string text() const;
    friend bool operator==(const EffectError&, const EffectError&) = default;
};

struct EfficiencyError {
    enum class Kind : std::uint8_t { OpenProcess, EcoQosFailed };
    Kind kind = Kind::OpenProcess;
    std::string os_error_text;

    std::string text() const;
    friend bool operator==(const EfficiencyError&, const EfficiencyError&) = default;
};

// How long one run of the suspend tool may take.
inline constexpr std::chrono::seconds kPssuspendTimeLimit{10};

// The file name of the outside suspend tool, looked for in the program folder.
inline constexpr char kPssuspendFileName[] = "pssuspend64.exe";

// How the tool's exit status is written: "exit code: 5", or for a negative
// code "exit code: 0x" and its 32 bits in lower-case hexadecimal.
std::string exit_status_text(std::int32_t code);

// The error of a run that ended with a non-zero code; `output` and
// `error_output` are the decoded, not yet trimmed texts of its two streams.
EffectError pssuspend_exit_error(std::int32_t code, std::string_view output, std::string_view error_output);

}  // namespace veilmark
