// SPDX-License-Identifier: GPL-2.0-or-later
// The exported entries and the records the module registers, read slot by
// slot from the loaded binary.
#include <windows.h>

#include <cstring>

#include "tests/windows/harness.h"
#include "tests/windows/host_records.h"
#include "tests/windows/module_under_test.h"

namespace {

// A host table whose routines log every call into one of two recorders.
struct HostLog {
    // One log of what the host table saw. Every field starts at zero or null, so assigning a fresh
    // HostLog forgets all earlier calls.
    int registerCalls = 0;
    void* module = nullptr;
    const Slot* definition = nullptr;
    int size = 0;
    int unregisterCalls = 0;
    void* unregistered = nullptr;
};
// Two logs, one for each host table, let a test tell which table the module called through.
HostLog logA, logB;
// What both register routines return. ResetHostLogs sets it before the module is called, so each
// test picks the handle the module gets back.
void* registerAnswer = nullptr;

void* __cdecl RegisterA(void* m, const Slot* d, int s) {
    ++logA.registerCalls, logA.module = m, logA.definition = d, logA.size = s;
    return registerAnswer;
}
void __cdecl UnregisterA(void* h) { ++logA.unregisterCalls, logA.unregistered = h; }
void* __cdecl RegisterB(void* m, const Slot* d, int s) {
    ++logB.registerCalls, logB.module = m, logB.definition = d, logB.size = s;
    return registerAnswer;
}
void __cdecl UnregisterB(void* h) { ++logB.unregisterCalls, logB.unregistered = h; }

// Slot 0 holds the register routine and slot 1 the unregister routine. hostB has the same layout
// over the other log.
const Slot hostA[4] = {ToSlot(reinterpret_cast<void*>(&RegisterA)), ToSlot(reinterpret_cast<void*>(&UnregisterA)),
                       kUnusedSlot, kUnusedSlot};
const Slot hostB[4] = {ToSlot(reinterpret_cast<void*>(&RegisterB)), ToSlot(reinterpret_cast<void*>(&UnregisterB)),
                       kUnusedSlot, kUnusedSlot};

// The logs are globals that outlive a test case, so a test that counts calls starts here;
// otherwise counts from an earlier case would add up.
void ResetHostLogs(void* answer) {
    logA = HostLog{};
    logB = HostLog{};
    registerAnswer = answer;
}

DWORD WINAPI AskVersionOnThread(void* result) {
    *static_cast<int*>(result) = Module().checkVersion(0);
    return 0;
}

}  // namespace

TEST_CASE(CheckVersionAnswersSevenWhateverTheArgument) {
    const int arguments[] = {0, 1, 7, 14, -1, 0x7fffffff};
    for (int a : arguments) {
        harness::Context c("argument %d", a);
        CHECK_EQ(Module().checkVersion(a), 7);
    }
    // A thread started and ended while the module is loaded reaches its
    // library entry routine twice; the module must keep working.
    int fromThread = 0;
    // The thread's own call to checkVersion also shows that the entry answers on a thread other
    // than the one running the tests.
    HANDLE thread = CreateThread(nullptr, 0, &AskVersionOnThread, &fromThread, 0, nullptr);
    if (CHECK(thread != nullptr)) {
        // The wait comes before fromThread is read, because the thread writes that local. The
        // limit of ten seconds turns a hung thread into a failed check.
        CHECK_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
        CloseHandle(thread);
        CHECK_EQ(fromThread, 7);
    }
}

TEST_CASE(Init2RegistersOnceWithTheModuleHandleTheDefinitionAnd72) {
    // The handle is passed on exactly as received, whatever it is.
    void* const handles[] = {Module().handle, reinterpret_cast<void*>(uintptr_t{0x12340000})};
    // Kept across both rounds: the definition seen with the real handle is compared with the one
    // seen with the made-up handle.
    const Slot* first = nullptr;
    for (void* handle : handles) {
        harness::Context c("module handle %p", handle);
        ResetHostLogs(reinterpret_cast<void*>(uintptr_t{0xabc0}));
        CHECK_EQ(Module().init2(handle, hostA), 0);
        CHECK_EQ(logA.registerCalls, 1);
        CHECK_EQ(logA.unregisterCalls, 0);
        CHECK_EQ(logA.module, handle);
        // 72 bytes are 18 slots of 4 bytes, which agrees with slot 17 being the last one read in
        // the next test.
        CHECK_EQ(logA.size, 72);
        CHECK(InsideModuleImage(logA.definition));
        if (first == nullptr) first = logA.definition;
        // Always the module's one static definition.
        CHECK_EQ(logA.definition, first);
    }
}

TEST_CASE(DefinitionSlotsHoldTheTextsTheSizeTheNullsAndTheCallbacks) {
    const Slot* def = RegisteredDefinition();
    if (def == nullptr) return;
    using namespace definition;
    const int nullSlots[] = {0, 1, 2, 6, 8, 9};
    for (int s : nullSlots) {
        harness::Context c("definition slot %d", s);
        CHECK_EQ(def[s], 0u);
    }
    CHECK_TEXT(FromSlot<const char*>(def[kName]), "vessko-runa's noise filter");
    CHECK_TEXT(FromSlot<const char*>(def[kDescription]), "Noise Reducer.");
    CHECK_TEXT(FromSlot<const char*>(def[kMaker]), "vessko-runa");
    CHECK_EQ(def[kInstanceDataSize], 16u);
    for (int s = kName; s <= kMaker; ++s) CHECK(InsideModuleImage(FromSlot<const void*>(def[s])));
    // Slots 10 to 17: eight distinct addresses inside the module.
    for (int s = kRunProc; s <= kScriptStringProc; ++s) {
        harness::Context c("definition slot %d", s);
        CHECK(InsideModuleImage(FromSlot<const void*>(def[s])));
        // Compares each callback slot with the earlier ones only, so each pair is looked at once:
        // slot 12 against 10 and 11.
        for (int t = kRunProc; t < s; ++t) CHECK(def[s] != def[t]);
    }
}

TEST_CASE(ScriptObjectHoldsOneConfigCommandAndTheEndOfTable) {
    const Slot* def = RegisteredDefinition();
    if (def == nullptr) return;
    const Slot* object = FromSlot<const Slot*>(def[definition::kScriptObject]);
    if (!CHECK(object != nullptr)) return;
    CHECK_EQ(object[0], 0u);
    CHECK_EQ(object[2], 0u);
    const Slot* table = FromSlot<const Slot*>(object[script_object::kTable]);
    // The entries below are read through this pointer, so a null or foreign address ends the test
    // here.
    if (!CHECK(table != nullptr) || !CHECK(InsideModuleImage(table))) return;
    const Slot* config = table;
    // Entries lie back to back, so the second one starts kSlots slots after the first. All its
    // slots are zero, which marks the end of the table.
    const Slot* end = table + script_entry::kSlots;
    CHECK(InsideModuleImage(FromSlot<const void*>(config[script_entry::kRoutine])));
    CHECK_TEXT(FromSlot<const char*>(config[script_entry::kName]), "Config");
    CHECK_TEXT(FromSlot<const char*>(config[script_entry::kSignature]), "0ii");
    for (int s = 0; s < script_entry::kSlots; ++s) {
        harness::Context c("slot %d of the second table entry", s);
        CHECK_EQ(end[s], 0u);
    }
}

TEST_CASE(DeinitWithdrawsTheHandleThroughTheTableItIsGiven) {
    ResetHostLogs(reinterpret_cast<void*>(uintptr_t{0x7e570000}));
    CHECK_EQ(Module().init2(Module().handle, hostA), 0);
    // Registering through hostA and withdrawing through hostB separates the two possible sources
    // of the unregister routine. If the module had saved the table from Init2, logA would count
    // the call and not logB.
    Module().deinit(const_cast<void*>(UnreadArgument()), hostB);
    CHECK_EQ(logA.registerCalls, 1);
    CHECK_EQ(logA.unregisterCalls, 0);
    CHECK_EQ(logB.registerCalls, 0);
    CHECK_EQ(logB.unregisterCalls, 1);
    CHECK_EQ(logB.unregistered, reinterpret_cast<void*>(uintptr_t{0x7e570000}));
}

TEST_CASE(NullHandleFromRegisterIsKeptAndPassedOn) {
    // A first registration leaves 0x1111 in the module. If a later null answer were ignored,
    // Deinit would hand back 0x1111 and the last check would fail.
    ResetHostLogs(reinterpret_cast<void*>(uintptr_t{0x1111}));
    CHECK_EQ(Module().init2(Module().handle, hostA), 0);
    // Clears the counts as well, so the single register call checked below is the second one.
    // Init2 still answers 0 when the host returns null.
    ResetHostLogs(nullptr);
    CHECK_EQ(Module().init2(Module().handle, hostA), 0);
    CHECK_EQ(logA.registerCalls, 1);
    Module().deinit(nullptr, hostA);
    CHECK_EQ(logA.unregisterCalls, 1);
    CHECK_EQ(logA.unregistered, static_cast<void*>(nullptr));
}
