// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/windows/module_under_test.h"

#include <cstdio>
#include <cstring>

#include "tests/windows/harness.h"

namespace {

// Loads the module, finds its exports and plays the host around it. The module receives a function
// table whose routines record what it registers, and its import slots are rewritten so that its
// block memory calls pass through logging wrappers. LoadModuleUnderTest must succeed first,
// because the other steps rely on the handle and image bounds it stores. The records are shared,
// unlocked variables, so all calls belong on one thread.
ModuleUnderTest module;
BlockMemoryLog memoryLog;

// The index n counts from 0, while the counter after the increment counts from 1 and is what
// failAllocation is compared with. A value of 2 makes the second call return null without reaching
// the system; 0 matches no call. The failed request is logged too, with a null block. Past kMax
// calls only the counter grows, so a reader must not use it unchecked as an array bound.
HGLOBAL WINAPI RecordingGlobalAlloc(UINT flags, SIZE_T bytes) {
    const int n = memoryLog.allocations++;
    HGLOBAL block = nullptr;
    if (memoryLog.allocations != memoryLog.failAllocation) block = GlobalAlloc(flags, bytes);
    if (n < BlockMemoryLog::kMax) {
        memoryLog.flags[n] = flags;
        memoryLog.sizes[n] = bytes;
        memoryLog.blocks[n] = block;
    }
    return block;
}

HGLOBAL WINAPI RecordingGlobalFree(HGLOBAL block) {
    const int n = memoryLog.releases++;
    // Logged before the block is freed; the pointer serves for comparison only afterwards.
    if (n < BlockMemoryLog::kMax) memoryLog.released[n] = block;
    return GlobalFree(block);
}

// Registration host: counts the calls and keeps their arguments.
struct RegisterCall {
    int count = 0;
    void* module = nullptr;
    const Slot* definition = nullptr;
    int size = 0;
};
RegisterCall registerCall;
int unregisterCount = 0;

// Keeps the definition's address, not a copy, so later reads see the module's own record. The
// returned handle is just a non-null token that nothing here dereferences.
void* __cdecl RecordRegister(void* moduleHandle, const Slot* def, int size) {
    ++registerCall.count;
    registerCall.module = moduleHandle;
    registerCall.definition = def;
    registerCall.size = size;
    return reinterpret_cast<void*>(uintptr_t{0x5eed0000});
}

void __cdecl RecordUnregister(void*) { ++unregisterCount; }

// A mapped image begins with the DOS header, whose e_lfanew is the offset of the PE headers. The
// 32-bit layout fits because a 32-bit process can only load 32-bit modules.
const IMAGE_NT_HEADERS32* NtHeaders(const uint8_t* base) {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    return reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
}

// GetProcAddress answers with a generic routine type; going through
// void (*)() tells the compiler the cast to the entry's real type is meant.
template <typename Entry>
Entry FindEntry(const char* name) {
    return reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(GetProcAddress(module.handle, name)));
}

}  // namespace

bool LoadModuleUnderTest(const char* path) {
    module.handle = LoadLibraryA(path);
    if (module.handle == nullptr) {
        std::printf("LoadLibrary(\"%s\") failed with error %lu\n", path, GetLastError());
        return false;
    }
    // A module handle from LoadLibrary is the address at which the image is mapped, so header
    // offsets can be added to it directly.
    const auto* base = reinterpret_cast<const uint8_t*>(module.handle);
    module.imageBegin = base;
    module.imageEnd = base + NtHeaders(base)->OptionalHeader.SizeOfImage;
    module.checkVersion = FindEntry<CheckVersionEntry>("VirtualdubFilterModuleCheckVersion");
    module.init2 = FindEntry<Init2Entry>("VirtualdubFilterModuleInit2");
    module.deinit = FindEntry<DeinitEntry>("VirtualdubFilterModuleDeinit");
    bool ok = true;
    // Each missing export is printed before the function gives up, so one run names them all.
    if (module.checkVersion == nullptr) ok = false, std::printf("no export VirtualdubFilterModuleCheckVersion\n");
    if (module.init2 == nullptr) ok = false, std::printf("no export VirtualdubFilterModuleInit2\n");
    if (module.deinit == nullptr) ok = false, std::printf("no export VirtualdubFilterModuleDeinit\n");
    return ok;
}

const ModuleUnderTest& Module() { return module; }

bool InsideModuleImage(const void* address) {
    const auto* p = static_cast<const uint8_t*>(address);
    // The end is exclusive. Before a module is loaded both bounds are null and no address counts
    // as inside.
    return p >= module.imageBegin && p < module.imageEnd;
}

const Slot* RegisteredDefinition() {
    // Cleared on every call, so the count checked below covers this registration alone.
    registerCall = RegisterCall{};
    unregisterCount = 0;
    // The table is a local array, valid only while init2 runs. The last two slots hold the unused
    // marker, so a module that calls or reads through them crashes at once.
    const Slot host[4] = {ToSlot(reinterpret_cast<void*>(&RecordRegister)),
                          ToSlot(reinterpret_cast<void*>(&RecordUnregister)), kUnusedSlot, kUnusedSlot};
    const int result = module.init2(module.handle, host);
    CHECK_EQ(result, 0);
    if (!CHECK_EQ(registerCall.count, 1)) return nullptr;
    CHECK_EQ(unregisterCount, 0);
    return registerCall.definition;
}

bool GetFilterCallbacks(FilterCallbacks* callbacks) {
    const Slot* def = RegisteredDefinition();
    if (def == nullptr) return false;
    using namespace definition;
    callbacks->runProc = FromSlot<FilterProc>(def[kRunProc]);
    callbacks->paramProc = FromSlot<FilterProc>(def[kParamProc]);
    callbacks->configProc = FromSlot<FilterProc>(def[kConfigProc]);
    callbacks->startProc = FromSlot<FilterProc>(def[kStartProc]);
    callbacks->endProc = FromSlot<FilterProc>(def[kEndProc]);
    callbacks->stringProc = FromSlot<StringProcRoutine>(def[kStringProc]);
    callbacks->scriptStringProc = FromSlot<ScriptStringProcRoutine>(def[kScriptStringProc]);
    // Set to null first, so that a missing script object or table ends in the failed check below
    // and not in a stray pointer.
    callbacks->scriptConfig = nullptr;
    const Slot* object = FromSlot<const Slot*>(def[kScriptObject]);
    if (CHECK(object != nullptr)) {
        const Slot* table = FromSlot<const Slot*>(object[script_object::kTable]);
        if (CHECK(table != nullptr)) callbacks->scriptConfig = FromSlot<ScriptRoutine>(table[script_entry::kRoutine]);
    }
    return CHECK(callbacks->runProc && callbacks->paramProc && callbacks->configProc && callbacks->startProc &&
                 callbacks->endProc && callbacks->stringProc && callbacks->scriptStringProc && callbacks->scriptConfig);
}

// Patches the import table of this one module. The wrappers' own GlobalAlloc and GlobalFree calls
// go through the test program's imports and therefore reach the system without recursion. Calls
// made while the module was loading are not in the log.
bool InterceptBlockMemory() {
    const uint8_t* base = module.imageBegin;
    const IMAGE_DATA_DIRECTORY& dir = NtHeaders(base)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) {
        std::printf("the module has no import table\n");
        return false;
    }
    bool sawAlloc = false, sawFree = false;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name != 0; ++d) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), "KERNEL32.dll") != 0) continue;
        // The two arrays run in parallel: entry i of the first names the function whose loaded
        // address is entry i of the second.
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA32*>(
            base + (d->OriginalFirstThunk != 0 ? d->OriginalFirstThunk : d->FirstThunk));
        auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA32*>(const_cast<uint8_t*>(base) + d->FirstThunk);
        for (int i = 0; names[i].u1.AddressOfData != 0; ++i) {
            // An import by ordinal has no name record, so its value must not be followed as an
            // offset.
            if (IMAGE_SNAP_BY_ORDINAL32(names[i].u1.Ordinal)) continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names[i].u1.AddressOfData);
            const char* name = reinterpret_cast<const char*>(byName->Name);
            void* replacement = nullptr;
            if (std::strcmp(name, "GlobalAlloc") == 0) {
                replacement = reinterpret_cast<void*>(&RecordingGlobalAlloc);
                sawAlloc = true;
            } else if (std::strcmp(name, "GlobalFree") == 0) {
                replacement = reinterpret_cast<void*>(&RecordingGlobalFree);
                sawFree = true;
            } else {
                continue;
            }
            DWORD old = 0;
            // The address table may sit in read-only pages, so the entry is made writable for the
            // one store and then gets its former protection back. The second call passes old again
            // because VirtualProtect fails without a place for the previous value.
            VirtualProtect(&addresses[i], sizeof addresses[i], PAGE_READWRITE, &old);
            addresses[i].u1.Function = ToSlot(replacement);
            VirtualProtect(&addresses[i], sizeof addresses[i], old, &old);
        }
    }
    if (!sawAlloc) std::printf("the module does not import GlobalAlloc from KERNEL32.dll\n");
    if (!sawFree) std::printf("the module does not import GlobalFree from KERNEL32.dll\n");
    return sawAlloc && sawFree;
}

const BlockMemoryLog& BlockMemory() { return memoryLog; }

void ResetBlockMemory(int failAllocation) {
    // Allocation numbers restart here: after ResetBlockMemory(2) the second allocation from now on
    // fails. References from BlockMemory() stay valid and show the cleared log, so copy anything
    // still needed beforehand.
    memoryLog = BlockMemoryLog{};
    memoryLog.failAllocation = failAllocation;
}
