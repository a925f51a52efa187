// SPDX-License-Identifier: GPL-2.0-or-later
// The host's records as a 32-bit host lays them out, declared here on their
// own (not taken from the module's headers), so that every test reads the
// module's records slot by slot exactly as a host would. A record is a row
// of 4-byte slots, pointers or 32-bit little-endian integers, counted from 0.
#pragma once

#include <cstddef>
#include <cstdint>

static_assert(sizeof(void*) == 4, "the Windows test host is a 32-bit program");

using Slot = uint32_t;

template <typename T>
inline Slot ToSlot(T* pointer) {
    return static_cast<Slot>(reinterpret_cast<uintptr_t>(pointer));
}

template <typename T>
inline T FromSlot(Slot slot) {
    return reinterpret_cast<T>(static_cast<uintptr_t>(slot));
}

// The module's filter definition: 18 slots, 72 bytes.
namespace definition {
constexpr int kSlots = 18;
constexpr int kBytes = 72;
constexpr int kName = 3;
constexpr int kDescription = 4;
constexpr int kMaker = 5;
constexpr int kInstanceDataSize = 7;
constexpr int kRunProc = 10;
constexpr int kParamProc = 11;
constexpr int kConfigProc = 12;
constexpr int kStringProc = 13;
constexpr int kStartProc = 14;
constexpr int kEndProc = 15;
constexpr int kScriptObject = 16;
constexpr int kScriptStringProc = 17;
}  // namespace definition

// The host's per-call record: slot 1 the instance data, 2 the destination
// frame bitmap, 3 the source. A host's record has more slots; this host
// gives eight and fills the unnamed ones with values no module may use.
namespace activation {
constexpr int kSlots = 8;
constexpr int kInstanceData = 1;
constexpr int kDestination = 2;
constexpr int kSource = 3;
}  // namespace activation

// The host's frame bitmap; slots past 9 stand for the rest of the host's
// record, which the module must leave alone.
namespace bitmap {
constexpr int kSlots = 16;
constexpr int kPixels = 1;
constexpr int kDepth = 3;
constexpr int kWidth = 4;
constexpr int kHeight = 5;
constexpr int kPitch = 6;
constexpr int kModulo = 7;
constexpr int kOffset = 9;
}  // namespace bitmap

// The host's function table: slot 0 registers a filter, slot 1 withdraws it.
namespace host_functions {
constexpr int kRegister = 0;
constexpr int kUnregister = 1;
}  // namespace host_functions

// One script argument: 16 bytes, the integer value in slot 2.
namespace script_value {
constexpr int kSlots = 4;
constexpr int kInteger = 2;
}  // namespace script_value

// The module's script records: an entry is routine, name, signature; a table
// ends with an all-null entry. The script object has the table in slot 1.
namespace script_entry {
constexpr int kSlots = 3;
constexpr int kRoutine = 0;
constexpr int kName = 1;
constexpr int kSignature = 2;
}  // namespace script_entry

namespace script_object {
constexpr int kSlots = 3;
constexpr int kTable = 1;
}  // namespace script_object

// The instance data the host keeps per filter instance: three buffer
// addresses, then the two threshold bytes; 16 bytes.
struct InstanceRecord {
    uint8_t* blurBuffer;
    uint8_t* maxBuffer;
    uint8_t* minBuffer;
    uint8_t lowThreshold;
    uint8_t highThreshold;
    uint8_t tail[2];
};
static_assert(sizeof(InstanceRecord) == 16, "instance data is 16 bytes");
static_assert(offsetof(InstanceRecord, maxBuffer) == 4, "maxBuffer in slot 1");
static_assert(offsetof(InstanceRecord, minBuffer) == 8, "minBuffer in slot 2");
static_assert(offsetof(InstanceRecord, lowThreshold) == 12, "lowThreshold at byte 12");
static_assert(offsetof(InstanceRecord, highThreshold) == 13, "highThreshold at byte 13");

// The exported entries and the callbacks, all cdecl. Arguments a routine
// does not read are passed anyway, as a host passes them.
using CheckVersionEntry = int(__cdecl*)(int apiVersion);
using Init2Entry = int(__cdecl*)(void* module, const Slot* hostFunctions);
using DeinitEntry = void(__cdecl*)(void* unread, const Slot* hostFunctions);
using RegisterFilterRoutine = void*(__cdecl*)(void* module, const Slot* definition, int size);
using UnregisterFilterRoutine = void(__cdecl*)(void* handle);
using FilterProc = int(__cdecl*)(Slot* activation);
using StringProcRoutine = void(__cdecl*)(const void* unread0, const void* unread1, char* text);
using ScriptStringProcRoutine = bool(__cdecl*)(Slot* activation, const void* unread, char* text, int size);
using ScriptRoutine = void(__cdecl*)(const void* unread, Slot* activation, const Slot* values);

// An address no module may dereference: the lowest 64 KiB are never mapped
// on Windows, so a read through it crashes at once and the harness names the
// case.
inline const void* UnreadArgument() { return reinterpret_cast<const void*>(uintptr_t{0x10}); }
constexpr Slot kUnusedSlot = 0x00000020;
