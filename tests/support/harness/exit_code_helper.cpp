// Second process for harness_process_smoke: exits with the code given as its
// first argument, after creating the named event given as its second; with
// "linger" as its third, it stays two minutes before that.

#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 100;
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, argv[2]);
  if (!event) return 101;
  int code = static_cast<int>(std::wcstol(argv[1], nullptr, 10));
  if (argc > 3 && std::wcscmp(argv[3], L"linger") == 0) Sleep(120000);
  CloseHandle(event);
  return code;
}
