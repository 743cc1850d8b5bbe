/*
 * Creates or opens a named mutex. GetLastError, read straight after the call, tells whether
 * another holder created it first.
 */
#include "veilmark/core/agent/single_instance.hpp"

#include <string>

namespace veilmark {

NamedMutex create_named_mutex(std::wstring_view name) {
    const std::wstring terminated(name);
    HANDLE handle = CreateMutexW(nullptr, FALSE, terminated.c_str());
    if (!handle) return {};
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    return NamedMutex{UniqueHandle(handle), existed};
}

}  // namespace veilmark
