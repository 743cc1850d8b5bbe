/*
 * Reaches the Windows Runtime string and activation functions in combase.dll through pointers
 * resolved once, in a process-wide WinRtRuntime built on first use by get. HString wraps an
 * HSTRING created and deleted through that instance. The activation calls build one from the class
 * name for the length of the call. A missing export comes back as an ERROR_PROC_NOT_FOUND HRESULT.
 */
#include "veilmark/core/platform/winrt_runtime.hpp"

#include <cstdio>

#include "veilmark/core/platform/win32.hpp"

namespace veilmark {

// Yields the system message followed by the hex code in parentheses, or just the code when the
// system has no message for it.
std::string hresult_text(HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message(buffer ? buffer : L"", length);
    LocalFree(buffer);
    // System messages end in a line break, trimmed here so the code can follow on the same line.
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
        message.pop_back();
    }
    return message.empty() ? std::string(code) : wide_to_string(message) + " (" + code + ")";
}

namespace {

template <typename F>
F entry_point(HMODULE module, const char* name) {
    return module ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

}  // namespace

WinRtRuntime::WinRtRuntime() {
    // Tries System32 only, then the default search order if that load fails; the module handle is
    // not kept.
    HMODULE combase = LoadLibraryExW(L"combase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!combase) combase = LoadLibraryW(L"combase.dll");
    create_string_ = entry_point<CreateString>(combase, "WindowsCreateString");
    delete_string_ = entry_point<DeleteString>(combase, "WindowsDeleteString");
    get_activation_factory_ = entry_point<GetActivationFactory>(combase, "RoGetActivationFactory");
    activate_instance_ = entry_point<ActivateInstance>(combase, "RoActivateInstance");
}

const WinRtRuntime& WinRtRuntime::get() {
    // Function-local static, so it is built once, thread-safely, on the first call.
    static const WinRtRuntime runtime;
    return runtime;
}

// Clears *out before anything else, so every failure path leaves null for the caller.
HRESULT WinRtRuntime::create_string(std::wstring_view text, HSTRING* out) const {
    *out = nullptr;
    if (!create_string_) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    return create_string_(text.data(), static_cast<UINT32>(text.size()), out);
}

void WinRtRuntime::delete_string(HSTRING text) const {
    if (delete_string_ && text) delete_string_(text);
}

HRESULT WinRtRuntime::activation_factory(std::wstring_view class_id, REFIID iid, void** factory) const {
    *factory = nullptr;
    if (!get_activation_factory_) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    HString name(class_id);
    if (FAILED(name.status())) return name.status();
    return get_activation_factory_(name.get(), iid, factory);
}

HRESULT WinRtRuntime::activate_instance(std::wstring_view class_id, IInspectable** instance) const {
    *instance = nullptr;
    if (!activate_instance_) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    HString name(class_id);
    if (FAILED(name.status())) return name.status();
    return activate_instance_(name.get(), instance);
}

HString::HString(std::wstring_view text) { status_ = WinRtRuntime::get().create_string(text, &value_); }

HString::~HString() { WinRtRuntime::get().delete_string(value_); }

}  // namespace veilmark
