// The security of the named objects both programs share (the configuration
// lock): a protected DACL with one entry, full access for the user of the
// process token. An object made this way by an elevated process stays open
// to the same user's non-elevated processes, whose tokens carry the same
// user SID, and to nobody else. Windows only.
#pragma once

#include <windows.h>

#include <expected>
#include <string>
#include <string_view>

#include "veilmark/common/os_error.hpp"

namespace veilmark {

// Owns a self-relative security descriptor and the attributes that carry it
// to a Create...W call.
class UserOnlySecurity {
public:
    UserOnlySecurity(UserOnlySecurity&& other) noexcept;
    UserOnlySecurity& operator=(UserOnlySecurity&& other) noexcept;
    UserOnlySecurity(const UserOnlySecurity&) = delete;
    UserOnlySecurity& operator=(const UserOnlySecurity&) = delete;
    ~UserOnlySecurity();

    PSECURITY_DESCRIPTOR descriptor() const { return descriptor_; }
    // Not inheritable; points at `descriptor()`.
    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

private:
    friend std::expected<UserOnlySecurity, OsError> user_only_security();
    explicit UserOnlySecurity(PSECURITY_DESCRIPTOR descriptor);

    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// The user SID of this process's token as text ("S-1-5-21-…").
std::expected<std::wstring, OsError> current_user_sid_text();

// "D:P(A;;GA;;;<sid>)".
std::wstring user_only_sddl(std::wstring_view sid_text);

// The descriptor of `user_only_sddl` for the current user.
std::expected<UserOnlySecurity, OsError> user_only_security();

}  // namespace veilmark
