// The named mutexes that keep core to one instance per user. Windows only.
#pragma once

#include <string_view>

#include "veilmark/core/platform/win32.hpp"

namespace veilmark {

inline constexpr std::wstring_view kSingleInstanceMutexName = L"Veilmark_SingleInstance_Mutex";
inline constexpr std::wstring_view kFormerSingleInstanceMutexName = L"Tarnwick_SingleInstance_Mutex";

struct NamedMutex {
    // Empty when the mutex could not be created; the caller then goes on as
    // if it were alone.
    UniqueHandle handle;
    // The mutex existed before this call: another process holds the name.
    bool already_existed = false;
};

// CreateMutexW without security attributes, not initially owned.
NamedMutex create_named_mutex(std::wstring_view name);

}  // namespace veilmark
