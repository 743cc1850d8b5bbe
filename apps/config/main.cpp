/*
 * Entry point: runs the settings app and returns its exit code.
 */
#include <windows.h>

#include "shell/shell.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return veilmark::config::run_settings_app(); }
