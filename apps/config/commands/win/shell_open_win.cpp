#include <windows.h>
#include <shellapi.h>

#include "commands/shell_open.hpp"
#include "veilmark/core/platform/com_apartment.hpp"
#include "veilmark/core/platform/win32.hpp"

namespace veilmark::config {

// Shell handlers may use COM: the calling pool thread gets an apartment for the call.
std::expected<void, std::string> shell_open(const std::string& target) {
    const std::wstring wide = string_to_wide(target);
    ComApartment apartment(ComApartment::Model::ShellSingleThreaded);
    const auto result =
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) return std::unexpected(shell_open_failure(static_cast<long long>(result)));
    return {};
}

}  // namespace veilmark::config
