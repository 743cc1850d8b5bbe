// Planted as "schtasks.exe" where a program that looks for the task
// scheduler's tool by its bare name would find it first: each run appends a
// line to "schtasks-ran.txt" in its own folder and succeeds.
#include <windows.h>

#include <string>

int main() {
    std::wstring folder(MAX_PATH, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, folder.data(), static_cast<DWORD>(folder.size()));
    folder.resize(length);
    folder.resize(folder.find_last_of(L"\\/") + 1);
    HANDLE file = CreateFileW((folder + L"schtasks-ran.txt").c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    WriteFile(file, "ran\n", 4, &written, nullptr);
    CloseHandle(file);
    return 0;
}
