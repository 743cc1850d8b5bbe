// What the hide engine asks about processes, behind one interface so that
// fakes can stand in for the running system (make_system_process_queries).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "veilmark/core/targets/process_scope.hpp"
#include "veilmark/core/targets/process_snapshot.hpp"

namespace veilmark {

class ProcessQueries {
public:
    virtual ~ProcessQueries() = default;

    // Creation time in ms since 1970; 0 when it cannot be read.
    virtual std::int64_t created_at(std::uint32_t pid) = 0;
    // Whether the pid still names the process recorded with that creation
    // time (a recorded 0 matches any live process).
    virtual bool identity_matches(std::int64_t expected_created_at, std::uint32_t pid) = 0;
    // Full image path, empty when it cannot be read.
    virtual std::string image_path(std::uint32_t pid) = 0;
    // Executable file name, empty when unknown.
    virtual std::string name(std::uint32_t pid) = 0;
    // One look at all processes.
    virtual ProcessSnapshot snapshot() = 0;
    // What resolve_process_scope needs of the system.
    virtual ProcessScopeSystem scope_system() = 0;
};

// The running system's processes (Windows only).
std::unique_ptr<ProcessQueries> make_system_process_queries();

}  // namespace veilmark
