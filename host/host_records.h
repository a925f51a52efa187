// SPDX-License-Identifier: GPL-2.0-or-later
// The records the module shares with VirtualDub's video filter interface, as
// the module uses them. Every record is a row of slots counted from 0: on the
// 32-bit module a slot is 4 bytes (an address or a 32-bit little-endian
// integer). Slots the module never touches are declared only so that the
// ones it does touch sit at their offsets. Native builds for the tests keep
// the same rows with slots as wide as an address, so every field still starts
// at (slot number) x (slot size).
#pragma once

#include <cstddef>
#include <cstdint>

namespace noise_reducer {

// Callbacks and entries use the C calling convention on both sides.
#if defined(_WIN32)
#define HOST_CALL __cdecl
#else
#define HOST_CALL
#endif

// One slot: every field below is aligned to it, which on the 32-bit module is
// the natural alignment of every field anyway.
constexpr size_t kSlotSize = sizeof(void*);
#define HOST_SLOT alignas(kSlotSize)

// The host's description of one frame.
struct FrameBitmap {
    HOST_SLOT void* reserved0;
    HOST_SLOT void* pixelData;  // byte 0 of pixel 0 of row 0
    HOST_SLOT void* reserved2;
    HOST_SLOT int32_t depth;    // bits per pixel
    HOST_SLOT uint32_t width;   // pixels
    HOST_SLOT uint32_t height;  // rows
    HOST_SLOT int32_t pitch;    // bytes from the start of one row to the next
    HOST_SLOT int32_t modulo;
    HOST_SLOT void* reserved8;
    HOST_SLOT int32_t offset;
};

// What the host passes to every filter callback: one filter instance and its
// two frames.
struct FilterActivation {
    HOST_SLOT void* reserved0;
    HOST_SLOT void* instanceData;  // the instance's NoiseReducerInstance
    HOST_SLOT FrameBitmap* destination;
    HOST_SLOT FrameBitmap* source;
};

// One argument of a script command; the module reads only the integer.
struct ScriptValue {
    HOST_SLOT void* reserved0;
    HOST_SLOT void* reserved1;
    HOST_SLOT int32_t intValue;
    HOST_SLOT void* reserved3;
};

using FilterProc = int32_t(HOST_CALL*)(const FilterActivation* activation);
using StringProcType = void(HOST_CALL*)(const void* unread0, const void* unread1, char* text);
using ScriptStringProcType = bool(HOST_CALL*)(const FilterActivation* activation, const void* unread, char* buffer,
                                              int32_t bufferSize);
using ScriptRoutine = void(HOST_CALL*)(void* unread, const FilterActivation* activation, const ScriptValue* arguments);

// One script command: its routine, its name and its type string. A table of
// them ends with an entry whose three fields are null.
struct ScriptFunctionEntry {
    HOST_SLOT ScriptRoutine routine;
    HOST_SLOT const char* name;
    HOST_SLOT const char* signature;
};

struct ScriptObject {
    HOST_SLOT void* reserved0;
    HOST_SLOT const ScriptFunctionEntry* functions;
    HOST_SLOT void* reserved2;
};

// The module's description of its filter, handed to the host at registration.
struct FilterDefinition {
    HOST_SLOT void* reserved0;
    HOST_SLOT void* reserved1;
    HOST_SLOT void* reserved2;
    HOST_SLOT const char* name;
    HOST_SLOT const char* description;
    HOST_SLOT const char* maker;
    HOST_SLOT void* reserved6;
    HOST_SLOT int32_t instanceDataSize;  // bytes of the host-held instance record
    HOST_SLOT void* reserved8;
    HOST_SLOT void* reserved9;
    HOST_SLOT FilterProc runProc;
    HOST_SLOT FilterProc paramProc;
    HOST_SLOT FilterProc configProc;
    HOST_SLOT StringProcType stringProc;
    HOST_SLOT FilterProc startProc;
    HOST_SLOT FilterProc endProc;
    HOST_SLOT ScriptObject* scriptObject;
    HOST_SLOT ScriptStringProcType scriptStringProc;
};

// The host's table of services given to the module's entries.
struct HostFunctions {
    HOST_SLOT void*(HOST_CALL* registerFilter)(void* module, FilterDefinition* definition, int32_t definitionSize);
    HOST_SLOT void(HOST_CALL* unregisterFilter)(void* filter);
};

#define HOST_SLOT_AT(record, field, slot) \
    static_assert(offsetof(record, field) == (slot)*kSlotSize, #record "." #field " must be slot " #slot)

HOST_SLOT_AT(FrameBitmap, pixelData, 1);
HOST_SLOT_AT(FrameBitmap, depth, 3);
HOST_SLOT_AT(FrameBitmap, width, 4);
HOST_SLOT_AT(FrameBitmap, height, 5);
HOST_SLOT_AT(FrameBitmap, pitch, 6);
HOST_SLOT_AT(FrameBitmap, modulo, 7);
HOST_SLOT_AT(FrameBitmap, offset, 9);

HOST_SLOT_AT(FilterActivation, instanceData, 1);
HOST_SLOT_AT(FilterActivation, destination, 2);
HOST_SLOT_AT(FilterActivation, source, 3);

HOST_SLOT_AT(ScriptValue, intValue, 2);
static_assert(sizeof(ScriptValue) == 4 * kSlotSize, "ScriptValue is four slots; the host passes an array of them");

HOST_SLOT_AT(ScriptFunctionEntry, routine, 0);
HOST_SLOT_AT(ScriptFunctionEntry, name, 1);
HOST_SLOT_AT(ScriptFunctionEntry, signature, 2);
static_assert(sizeof(ScriptFunctionEntry) == 3 * kSlotSize, "a function table is an array of three-slot entries");

HOST_SLOT_AT(ScriptObject, functions, 1);
static_assert(sizeof(ScriptObject) == 3 * kSlotSize, "ScriptObject is three slots");

HOST_SLOT_AT(FilterDefinition, name, 3);
HOST_SLOT_AT(FilterDefinition, description, 4);
HOST_SLOT_AT(FilterDefinition, maker, 5);
HOST_SLOT_AT(FilterDefinition, instanceDataSize, 7);
HOST_SLOT_AT(FilterDefinition, runProc, 10);
HOST_SLOT_AT(FilterDefinition, paramProc, 11);
HOST_SLOT_AT(FilterDefinition, configProc, 12);
HOST_SLOT_AT(FilterDefinition, stringProc, 13);
HOST_SLOT_AT(FilterDefinition, startProc, 14);
HOST_SLOT_AT(FilterDefinition, endProc, 15);
HOST_SLOT_AT(FilterDefinition, scriptObject, 16);
HOST_SLOT_AT(FilterDefinition, scriptStringProc, 17);
static_assert(sizeof(FilterDefinition) == 18 * kSlotSize, "FilterDefinition is 18 slots");

HOST_SLOT_AT(HostFunctions, registerFilter, 0);
HOST_SLOT_AT(HostFunctions, unregisterFilter, 1);

#undef HOST_SLOT_AT

// The 32-bit module's sizes in bytes, as the host expects them.
static_assert(kSlotSize != 4 || sizeof(FilterDefinition) == 72, "FilterDefinition is 72 bytes on the 32-bit module");
static_assert(kSlotSize != 4 || sizeof(ScriptValue) == 16, "ScriptValue is 16 bytes on the 32-bit module");
static_assert(kSlotSize != 4 || offsetof(ScriptValue, intValue) == 8, "ScriptValue's integer is at byte 8");
static_assert(kSlotSize != 4 || offsetof(FrameBitmap, offset) == 36, "FrameBitmap's offset is at byte 36");

}  // namespace noise_reducer
