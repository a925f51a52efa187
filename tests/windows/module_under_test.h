// SPDX-License-Identifier: GPL-2.0-or-later
// The real noise-reducer.vdf, loaded with LoadLibrary and reached through
// GetProcAddress as a host reaches it, plus a view of the block memory it
// asks the system for (its GlobalAlloc and GlobalFree imports, redirected).
#pragma once

#include <windows.h>

#include <cstdint>

#include "tests/windows/host_records.h"

struct ModuleUnderTest {
    HMODULE handle = nullptr;
    const uint8_t* imageBegin = nullptr;
    const uint8_t* imageEnd = nullptr;
    CheckVersionEntry checkVersion = nullptr;
    Init2Entry init2 = nullptr;
    DeinitEntry deinit = nullptr;
};

// Loads the module and finds its three entries; prints what went wrong and
// returns false when it cannot.
bool LoadModuleUnderTest(const char* path);
const ModuleUnderTest& Module();
bool InsideModuleImage(const void* address);

// Runs VirtualdubFilterModuleInit2 with a host table of this test's own and
// returns the definition it registered (null, with a failed check, when the
// call did not register exactly one).
const Slot* RegisteredDefinition();

// The callbacks of the registered definition, read from its slots.
struct FilterCallbacks {
    FilterProc runProc, paramProc, configProc, startProc, endProc;
    StringProcRoutine stringProc;
    ScriptStringProcRoutine scriptStringProc;
    ScriptRoutine scriptConfig;  // the routine of the "Config" entry
};
// False (with failed checks) when a slot is null or the table is malformed.
bool GetFilterCallbacks(FilterCallbacks* callbacks);

// What the module asked of GlobalAlloc and GlobalFree since the last reset.
struct BlockMemoryLog {
    static constexpr int kMax = 16;
    int allocations = 0;
    unsigned flags[kMax] = {};
    unsigned long sizes[kMax] = {};
    void* blocks[kMax] = {};
    int releases = 0;
    void* released[kMax] = {};
    int failAllocation = 0;  // the n-th allocation (from 1) returns null; 0: none
};

// Redirects the module's GlobalAlloc and GlobalFree imports to recording
// wrappers that pass each call on to the system. Prints why and returns
// false when the module does not import them from KERNEL32.dll.
bool InterceptBlockMemory();
const BlockMemoryLog& BlockMemory();
void ResetBlockMemory(int failAllocation = 0);
