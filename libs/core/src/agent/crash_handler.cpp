/*
 * Routes a crash from std::terminate or fatal_crash into report_crash_and_end, which logs one
 * crash line and then ends the process at once with a crash exit code. install_crash_handler has
 * to run first so that terminate reaches on_terminate; it also installs the platform handlers. The
 * shared flag g_crashing stops a second crash, from another thread or from inside the logger, from
 * writing again.
 */
#include <atomic>
#include <exception>
#include <string>

#include "agent/crash_platform.hpp"
#include "veilmark/core/agent/crash_handler.hpp"
#include "veilmark/core/log/log.hpp"

namespace veilmark {
namespace crash_detail {

namespace {

std::atomic<bool> g_crashing{false};

// The text an escaped exception carries, when it carries one.
std::string current_exception_payload() {
    const std::exception_ptr current = std::current_exception();
    if (!current) return std::string(kUnknownPanicPayload);
    // Rethrowing is the only way to learn the exception's type: a std::exception gives what(), a
    // thrown std::string or C string is used as the text, and anything else falls back to the
    // unknown-payload text.
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& error) {
        return error.what();
    } catch (const std::string& text) {
        return text;
    } catch (const char* text) {
        return text ? std::string(text) : std::string(kUnknownPanicPayload);
    } catch (...) {
    }
    return std::string(kUnknownPanicPayload);
}

[[noreturn]] void on_terminate() {
    report_crash_and_end(current_exception_payload(), "std::terminate", kCrashExitCode);
}

}  // namespace

void report_crash_and_end(std::string_view payload, std::string_view place, std::uint32_t exit_code) {
    // exchange returns the old value, so only the first caller sees false and logs; every caller
    // still ends the process.
    if (!g_crashing.exchange(true)) log_write(LogLevel::Error, crash_log_text(payload, place));
    end_process_now(exit_code);
}

}  // namespace crash_detail

void install_crash_handler() {
    std::set_terminate(crash_detail::on_terminate);
    crash_detail::install_platform_crash_handlers();
}

void fatal_crash(std::string_view message, const std::source_location& location) {
    crash_detail::report_crash_and_end(message, source_place(location), kCrashExitCode);
}

}  // namespace veilmark
