#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "commands/shell_open.hpp"
#include "veilmark/core/platform/win32.hpp"

namespace veilmark::config {

namespace {

// Shell handlers may use COM; the calling pool thread gets a single-threaded
// apartment for the call unless it already has one.
class ShellApartment {
public:
    ShellApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ShellApartment() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ShellApartment(const ShellApartment&) = delete;
    ShellApartment& operator=(const ShellApartment&) = delete;

private:
    HRESULT result_;
};

}  // namespace

std::expected<void, std::string> shell_open(const std::string& target) {
    const std::wstring wide = string_to_wide(target);
    ShellApartment apartment;
    const auto result =
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) return std::unexpected(shell_open_failure(static_cast<long long>(result)));
    return {};
}

}  // namespace veilmark::config
