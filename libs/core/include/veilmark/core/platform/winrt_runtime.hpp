// The Windows Runtime entry points of combase.dll, looked up at run time so
// that the program also starts where they are missing, and an owned HSTRING.
#pragma once

#include <windows.h>
#include <hstring.h>
#include <inspectable.h>

#include <string>
#include <string_view>

namespace veilmark {

// "The system's message (0x80040154)", or just the code when the system has
// no message for it.
std::string hresult_text(HRESULT hr);

class WinRtRuntime {
public:
    // The process-wide table of entry points (looked up once).
    static const WinRtRuntime& get();

    // A Windows Runtime string of the text; the error is an HRESULT.
    HRESULT create_string(std::wstring_view text, HSTRING* out) const;
    void delete_string(HSTRING text) const;
    // RoGetActivationFactory of the class for the interface.
    HRESULT activation_factory(std::wstring_view class_id, REFIID iid, void** factory) const;
    // RoActivateInstance of the class.
    HRESULT activate_instance(std::wstring_view class_id, IInspectable** instance) const;

private:
    WinRtRuntime();
    using CreateString = HRESULT(WINAPI*)(LPCWSTR, UINT32, HSTRING*);
    using DeleteString = HRESULT(WINAPI*)(HSTRING);
    using GetActivationFactory = HRESULT(WINAPI*)(HSTRING, REFIID, void**);
    using ActivateInstance = HRESULT(WINAPI*)(HSTRING, IInspectable**);
    CreateString create_string_ = nullptr;
    DeleteString delete_string_ = nullptr;
    GetActivationFactory get_activation_factory_ = nullptr;
    ActivateInstance activate_instance_ = nullptr;
};

// An HSTRING owned for a scope.
class HString {
public:
    explicit HString(std::wstring_view text);
    ~HString();
    HString(const HString&) = delete;
    HString& operator=(const HString&) = delete;

    HSTRING get() const { return value_; }
    // The result of creating the string (S_OK, or why it failed).
    HRESULT status() const { return status_; }

private:
    HSTRING value_ = nullptr;
    HRESULT status_ = S_OK;
};

}  // namespace veilmark
