// SPDX-License-Identifier: GPL-2.0-or-later
// The library entry routine of the Windows module. The C++ runtime's start-up
// runs before it at process attach and its shut-down after it at detach;
// there is nothing for the filter to do at any notification.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
