/*
 * Windows versions of the Start-menu shortcut operations, using COM shell links. They find the
 * Programs folders, read a shortcut's target, working folder and app id, write the app id into an
 * existing shortcut, and create a new shortcut. Each operation creates a ShellLink object, loads
 * or saves it through IPersistFile, and reaches the app id through IPropertyStore; failures come
 * back as the HRESULT's text.
 */
#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <propsys.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "veilmark/core/platform/com_ref.hpp"
#include "veilmark/core/toast/shell_link.hpp"
#include "veilmark/core/platform/win32.hpp"
#include "veilmark/core/platform/winrt_runtime.hpp"

namespace veilmark {

namespace fs = std::filesystem;

namespace {

// FOLDERID_Programs and FOLDERID_CommonPrograms.
constexpr GUID kProgramsFolder = {0xa77f5d77, 0x2e2b, 0x44c3, {0xa6, 0xa2, 0xab, 0xa6, 0x01, 0x05, 0x4a, 0x51}};
constexpr GUID kCommonProgramsFolder = {
    0x0139d44e, 0x6afe, 0x49f2, {0x86, 0x90, 0x3d, 0xaf, 0xca, 0xe6, 0xff, 0xb8}};

// System.AppUserModel.ID
constexpr PROPERTYKEY kAppUserModelIdKey = {
    {0x9f4c2855, 0x9f79, 0x4b39, {0xa8, 0xd0, 0xe1, 0xd4, 0x2d, 0xe1, 0xd5, 0xf3}}, 5};

// Sized to the classic MAX_PATH of 260 wide chars, and passed as the buffer size to GetPath and
// GetWorkingDirectory.
constexpr DWORD kPathUnits = 260;

// PropVariantClear frees whatever the value holds, such as the BSTR from set_app_id or a string
// from GetValue, on every return path; copying is deleted so that no value is cleared twice.
struct PropVariantValue {
    PROPVARIANT value;
    PropVariantValue() { PropVariantInit(&value); }
    ~PropVariantValue() { PropVariantClear(&value); }
    PropVariantValue(const PropVariantValue&) = delete;
    PropVariantValue& operator=(const PropVariantValue&) = delete;
};

std::unexpected<std::string> failure(HRESULT hr) { return std::unexpected(hresult_text(hr)); }

std::expected<ComRef<IShellLinkW>, std::string> create_shell_link() {
    ComRef<IShellLinkW> link;
    const HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                        link.put_void());
    if (FAILED(hr)) return failure(hr);
    return link;
}

std::expected<ComRef<IShellLinkW>, std::string> load_shortcut(const fs::path& path, DWORD mode) {
    auto link = create_shell_link();
    // A failed create passes its error straight through, since the expected types match.
    if (!link) return link;
    ComRef<IPersistFile> file;
    HRESULT hr = link->query(IID_IPersistFile, file);
    // Load runs only if the IPersistFile query succeeded, so one HRESULT reports whichever step
    // failed.
    if (SUCCEEDED(hr)) hr = file->Load(path.c_str(), mode);
    if (FAILED(hr)) return failure(hr);
    return link;
}

std::expected<void, std::string> save_shortcut(const ComRef<IShellLinkW>& link, const fs::path& path) {
    ComRef<IPersistFile> file;
    HRESULT hr = link.query(IID_IPersistFile, file);
    if (SUCCEEDED(hr)) hr = file->Save(path.c_str(), TRUE);
    if (FAILED(hr)) return failure(hr);
    return {};
}

// Sets the id as a BSTR text and commits the property store.
std::expected<void, std::string> set_app_id(const ComRef<IShellLinkW>& link, std::string_view app_id) {
    ComRef<IPropertyStore> store;
    HRESULT hr = link.query(IID_IPropertyStore, store);
    if (FAILED(hr)) return failure(hr);
    PropVariantValue value;
    value.value.vt = VT_BSTR;
    value.value.bstrVal = SysAllocString(string_to_wide(app_id).c_str());
    // A null result from SysAllocString is reported as out of memory before the store is touched.
    if (!value.value.bstrVal) return failure(E_OUTOFMEMORY);
    hr = store->SetValue(kAppUserModelIdKey, value.value);
    // Commit runs only after a successful SetValue, and the shortcut is saved only after both
    // succeed.
    if (SUCCEEDED(hr)) hr = store->Commit();
    if (FAILED(hr)) return failure(hr);
    return {};
}

// The text of a string property value (BSTR or wide string); none otherwise.
std::optional<std::wstring> property_text(const PROPVARIANT& value) {
    // A BSTR's length comes from SysStringLen, so embedded nulls are kept; the wide-string form
    // stops at its first null.
    if (value.vt == VT_BSTR && value.bstrVal) return std::wstring(value.bstrVal, SysStringLen(value.bstrVal));
    if (value.vt == VT_LPWSTR && value.pwszVal) return std::wstring(value.pwszVal);
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> known_folder_path(KnownFolder folder) {
    const GUID& id = folder == KnownFolder::Programs ? kProgramsFolder : kCommonProgramsFolder;
    PWSTR raw = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &raw);
    std::optional<fs::path> out;
    if (SUCCEEDED(hr) && raw) out = fs::path(raw);
    // CoTaskMemFree runs on failure too, as the API expects the caller to free the buffer either
    // way, and freeing null is harmless.
    CoTaskMemFree(raw);
    return out;
}

ShortcutFolders start_menu_program_folders() {
    return ShortcutFolders{known_folder_path(KnownFolder::Programs), known_folder_path(KnownFolder::CommonPrograms)};
}

bool read_shortcut_aumid(const fs::path& link, std::string_view app_id) {
    // A missing file returns false before any COM object is created.
    if (GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
    auto loaded = load_shortcut(link, STGM_READ);
    if (!loaded) return false;
    ComRef<IPropertyStore> store;
    if (FAILED(loaded->query(IID_IPropertyStore, store))) return false;
    PropVariantValue value;
    if (FAILED(store->GetValue(kAppUserModelIdKey, &value.value))) return false;
    const std::optional<std::wstring> text = property_text(value.value);
    // The stored id must equal app_id exactly, case included; a missing or non-string property
    // gives false.
    return text && *text == string_to_wide(app_id);
}

std::expected<ShortcutDetails, std::string> read_shortcut(const fs::path& link) {
    auto loaded = load_shortcut(link, STGM_READ);
    if (!loaded) return std::unexpected(loaded.error());
    wchar_t buffer[kPathUnits] = {};
    HRESULT hr = (*loaded)->GetPath(buffer, kPathUnits, nullptr, 0);
    if (FAILED(hr)) return failure(hr);
    ShortcutDetails details;
    details.target = fs::path(buffer);
    wchar_t folder[kPathUnits] = {};
    hr = (*loaded)->GetWorkingDirectory(folder, kPathUnits);
    if (FAILED(hr)) return failure(hr);
    details.working_folder = fs::path(folder);
    return details;
}

std::expected<void, std::string> write_shortcut_aumid(const fs::path& link, std::string_view app_id) {
    auto loaded = load_shortcut(link, STGM_READWRITE);
    if (!loaded) return std::unexpected(loaded.error());
    // The id is set and committed first, then the shortcut is saved back over the same file.
    if (auto set = set_app_id(*loaded, app_id); !set) return set;
    return save_shortcut(*loaded, link);
}

std::expected<void, std::string> create_shortcut_file(const fs::path& link, const fs::path& target,
                                                      const std::optional<fs::path>& working_folder,
                                                      std::string_view app_id) {
    auto created = create_shell_link();
    if (!created) return std::unexpected(created.error());
    HRESULT hr = (*created)->SetPath(target.c_str());
    // The working folder is set only when given and only after SetPath has succeeded; either
    // failure stops before the id is set.
    if (SUCCEEDED(hr) && working_folder) hr = (*created)->SetWorkingDirectory(working_folder->c_str());
    if (FAILED(hr)) return failure(hr);
    if (auto set = set_app_id(*created, app_id); !set) return set;
    return save_shortcut(*created, link);
}

}  // namespace veilmark
