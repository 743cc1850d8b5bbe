// The running system behind ProcessQueries.
#include <windows.h>

#include "veilmark/core/effects/process_identity.hpp"
#include "veilmark/core/hiding/process_queries.hpp"
#include "veilmark/core/targets/system_processes.hpp"

namespace veilmark {
namespace {

// Process queries answered by the running system. Each method forwards to a free function, and the
// class keeps no state of its own.
class SystemProcessQueries final : public ProcessQueries {
public:
    std::int64_t created_at(std::uint32_t pid) override { return process_created_at(pid); }
    // Takes the creation time recorded earlier together with the pid, as the restore code passes
    // them.
    bool identity_matches(std::int64_t expected_created_at, std::uint32_t pid) override {
        return process_identity_matches(expected_created_at, pid);
    }
    std::string image_path(std::uint32_t pid) override { return process_image_path_or_empty(pid); }
    std::string name(std::uint32_t pid) override { return process_name(pid); }
    ProcessSnapshot snapshot() override { return snapshot_processes(); }
    // Bundles the image-path and start-time lookups with this process's own id from
    // GetCurrentProcessId.
    ProcessScopeSystem scope_system() override {
        return ProcessScopeSystem{.image_path = process_image_path_or_empty,
                                  .start_time = process_start_time_ms,
                                  .own_pid = GetCurrentProcessId()};
    }
};

}  // namespace

// Returns the system implementation behind the ProcessQueries interface; the caller owns it
// through the unique_ptr.
std::unique_ptr<ProcessQueries> make_system_process_queries() { return std::make_unique<SystemProcessQueries>(); }

}  // namespace veilmark
