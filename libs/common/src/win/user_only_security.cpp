/*
 * Builds a security descriptor that grants only the current user full access, for use as
 * SECURITY_ATTRIBUTES when a kernel object is created. current_user_sid_text reads the process
 * token's user SID as text, and user_only_sddl wraps it in an SDDL string. user_only_security
 * converts that string into a descriptor held by UserOnlySecurity. The wrapper keeps its
 * attributes pointing at the descriptor it owns, frees it with LocalFree, and hands it over on
 * move.
 */
#include "veilmark/common/win/user_only_security.hpp"

#include <sddl.h>

#include <utility>
#include <vector>

namespace veilmark {
namespace {

// Closes the token on scope exit; null means no token was opened.
class TokenHandle {
public:
    TokenHandle() = default;
    TokenHandle(const TokenHandle&) = delete;
    TokenHandle& operator=(const TokenHandle&) = delete;
    ~TokenHandle() {
        if (handle_ != nullptr) CloseHandle(handle_);
    }
    // Gives OpenProcessToken the slot to fill.
    HANDLE* out() { return &handle_; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_ = nullptr;
};

}  // namespace

UserOnlySecurity::UserOnlySecurity(PSECURITY_DESCRIPTOR descriptor) : descriptor_(descriptor) {
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
}

UserOnlySecurity::UserOnlySecurity(UserOnlySecurity&& other) noexcept
    : UserOnlySecurity(std::exchange(other.descriptor_, nullptr)) {
    other.attributes_.lpSecurityDescriptor = nullptr;
}

UserOnlySecurity& UserOnlySecurity::operator=(UserOnlySecurity&& other) noexcept {
    if (this != &other) {
        // Any descriptor already held is freed before the other's is taken, so none is leaked.
        if (descriptor_ != nullptr) LocalFree(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, nullptr);
        attributes_.lpSecurityDescriptor = descriptor_;
        other.attributes_.lpSecurityDescriptor = nullptr;
    }
    return *this;
}

UserOnlySecurity::~UserOnlySecurity() {
    if (descriptor_ != nullptr) LocalFree(descriptor_);
}

std::expected<std::wstring, OsError> current_user_sid_text() {
    TokenHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out())) return std::unexpected(last_os_error());
    DWORD size = 0;
    // This first call only learns the buffer size and fails by design, so its result is ignored; a
    // size of 0 marks a real error.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return std::unexpected(last_os_error());
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        return std::unexpected(last_os_error());
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(user->User.Sid, &text)) return std::unexpected(last_os_error());
    std::wstring sid(text);
    LocalFree(text);
    return sid;
}

std::wstring user_only_sddl(std::wstring_view sid_text) {
    // D: starts the DACL and P protects it from inheritance. The single (A;;GA;;;sid) entry allows
    // generic all to that SID.
    return L"D:P(A;;GA;;;" + std::wstring(sid_text) + L")";
}

std::expected<UserOnlySecurity, OsError> user_only_security() {
    auto sid = current_user_sid_text();
    if (!sid) return std::unexpected(std::move(sid.error()));
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // On success the system allocates the descriptor, and its ownership passes to
    // UserOnlySecurity, which frees it.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(user_only_sddl(*sid).c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return std::unexpected(last_os_error());
    return UserOnlySecurity(descriptor);
}

}  // namespace veilmark
