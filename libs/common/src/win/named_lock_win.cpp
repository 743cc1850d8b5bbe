// Windows body of NamedLock: a named mutex in the session's namespace.
//
// The mutex is made with a DACL for the current user only, not the
// creator's default security: a mutex made by an elevated process would
// otherwise refuse the same user's non-elevated processes. When it exists
// already and full access is refused (made by an older build with the
// default security), it is opened with just the rights a lock needs.
#include <windows.h>

#include <string>

#include "veilmark/common/file_system.hpp"
#include "veilmark/common/utf8.hpp"
#include "veilmark/common/win/user_only_security.hpp"

namespace veilmark {
namespace {

HANDLE create_or_open_mutex(const std::wstring& name) {
    auto security = user_only_security();
    HANDLE mutex = CreateMutexW(security ? security->attributes() : nullptr, FALSE, name.c_str());
    if (mutex == nullptr && GetLastError() == ERROR_ACCESS_DENIED)
        mutex = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str());
    return mutex;
}

}  // namespace

std::expected<NamedLock, OsError> NamedLock::acquire(std::string_view name, std::chrono::milliseconds timeout) {
    const std::u16string name16 = utf8_to_utf16(name);
    const std::wstring full = L"Local\\" + std::wstring(name16.begin(), name16.end());
    HANDLE mutex = create_or_open_mutex(full);
    if (mutex == nullptr) return std::unexpected(last_os_error());
    const DWORD wait = WaitForSingleObject(mutex, static_cast<DWORD>(timeout.count()));
    // WAIT_ABANDONED: the former owner ended while holding it; the lock is ours now.
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) return NamedLock(reinterpret_cast<std::intptr_t>(mutex));
    const OsError error = wait == WAIT_TIMEOUT ? os_error(ERROR_TIMEOUT) : last_os_error();
    CloseHandle(mutex);
    return std::unexpected(error);
}

void NamedLock::release() noexcept {
    if (handle_ == -1) return;
    HANDLE mutex = reinterpret_cast<HANDLE>(handle_);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    handle_ = -1;
}

}  // namespace veilmark
