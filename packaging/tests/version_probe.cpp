// Prints a program's version information as the system reads it (file
// properties), one "name=value" line each, and whether it carries icon
// resource 32512:
//   version_probe.exe <program.exe>
// Exit code 1 when the file has no readable version information.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The first call, with no buffer and length -1, returns the size including the terminating null,
// so the string holds size-1 characters and the second call's null lands in the string's own
// terminator slot. Size 0 (failure) or 1 (empty text) gives an empty string.
std::string narrow(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: version_probe <program.exe>\n");
        return 2;
    }
    DWORD ignored = 0;
    // Zero means no version resource or an unreadable file; GetLastError tells which.
    const DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
    if (size == 0) {
        std::fprintf(stderr, "version_probe: no version information (error %lu)\n", GetLastError());
        return 1;
    }
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(argv[1], 0, size, block.data())) {
        std::fprintf(stderr, "version_probe: unreadable version information (error %lu)\n", GetLastError());
        return 1;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_size = 0;
    // "\\" selects the fixed block. Each 32-bit half holds two 16-bit parts, high word first, so
    // dwFileVersionMS 0x00010002 and dwFileVersionLS 0x00030004 print 1.2.3.4.
    if (VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size) && fixed &&
        fixed_size >= sizeof(VS_FIXEDFILEINFO)) {
        std::printf("fixed=%lu.%lu.%lu.%lu\n", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                    HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
    }
    for (const wchar_t* name : {L"ProductName", L"FileDescription", L"FileVersion", L"ProductVersion",
                                L"CompanyName", L"OriginalFilename"}) {
        // Only this one translation block is read; strings stored under another translation print
        // no line.
        const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        wchar_t* value = nullptr;
        UINT length = 0;
        // Missing strings are skipped silently, so a line's absence in the output means that field
        // is not in this block.
        if (VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) && value) {
            std::printf("%s=%s\n", narrow(name).c_str(), narrow(value).c_str());
        }
    }
    // These flags map the file for resource lookup only, without running any of its code.
    HMODULE image = LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    // A file that cannot be loaded counts as having no icon, and the probe still exits 0.
    const bool icon = image && FindResourceW(image, MAKEINTRESOURCEW(32512), RT_GROUP_ICON) != nullptr;
    if (image) FreeLibrary(image);
    std::printf("icon32512=%s\n", icon ? "yes" : "no");
    return 0;
}
