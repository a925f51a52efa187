// SPDX-License-Identifier: GPL-2.0-or-later
// A host of our own. It loads the module through its exported entries, keeps
// the definition the module registers, and drives everything else through
// the slots of that definition and the records, as VirtualDub would: the
// registration, a small interpreter for the filter's one-line script, and
// whole streams of frames compared byte for byte with the core run directly.
// The block memory is the recording stand-in, so every request and release
// is seen in order.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/noise_reducer.h"
#include "host/filter_callbacks.h"
#include "host/host_records.h"
#include "host/module_entry.h"
#include "host/settings_callbacks.h"
#include "host/work_buffer_size.h"
#include "tests/support/block_recorder.h"

using namespace noise_reducer;

namespace {

// ---- The host's side of registration ----

struct RegisterCall {
    void* module;
    FilterDefinition* definition;
    int32_t size;
};

std::vector<RegisterCall> registerCalls;
std::vector<void*> unregisterCallsA, unregisterCallsB;
void* registerAnswer = nullptr;

void* HOST_CALL RegisterFilter(void* module, FilterDefinition* definition, int32_t size) {
    registerCalls.push_back(RegisterCall{module, definition, size});
    return registerAnswer;
}
void HOST_CALL UnregisterFilterA(void* filter) { unregisterCallsA.push_back(filter); }
void HOST_CALL UnregisterFilterB(void* filter) { unregisterCallsB.push_back(filter); }

const HostFunctions hostA = {RegisterFilter, UnregisterFilterA};
const HostFunctions hostB = {RegisterFilter, UnregisterFilterB};

void* const kModuleHandle = reinterpret_cast<void*>(uintptr_t(0x40001000));
void* const kFilterHandle = reinterpret_cast<void*>(uintptr_t(0x7E57F11));

// Loads the module as the host does and returns what it registered.
FilterDefinition* LoadModule(void* answer = kFilterHandle) {
    registerCalls.clear();
    unregisterCallsA.clear();
    unregisterCallsB.clear();
    registerAnswer = answer;
    EXPECT_EQ(VirtualdubFilterModuleInit2(kModuleHandle, &hostA), 0);
    EXPECT_EQ(registerCalls.size(), 1u);
    return registerCalls.empty() ? nullptr : registerCalls.back().definition;
}

// Slot k of a record, read as the host reads it: by offset, not by field.
uintptr_t SlotAt(const void* record, size_t slot) {
    uintptr_t value;
    std::memcpy(&value, static_cast<const char*>(record) + slot * kSlotSize, sizeof value);
    return value;
}
// An integer slot: a 32-bit little-endian value at the start of its slot.
int32_t IntSlotAt(const void* record, size_t slot) {
    int32_t value;
    std::memcpy(&value, static_cast<const char*>(record) + slot * kSlotSize, sizeof value);
    return value;
}
const char* TextSlotAt(const void* record, size_t slot) { return reinterpret_cast<const char*>(SlotAt(record, slot)); }
template <typename Routine>
uintptr_t Address(Routine routine) {
    return reinterpret_cast<uintptr_t>(routine);
}

TEST(Registration, AnswersVersionSeven) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(VirtualdubFilterModuleCheckVersion(), 7);
    LoadModule();
    EXPECT_EQ(VirtualdubFilterModuleCheckVersion(), 7);
}

TEST(Registration, RegistersOnceWithTheModuleTheDefinitionAndItsSize) {
    FilterDefinition* definition = LoadModule();
    ASSERT_NE(definition, nullptr);
    const RegisterCall& call = registerCalls[0];
    EXPECT_EQ(call.module, kModuleHandle);
    // 72 bytes on the 32-bit module: 18 slots of 4 bytes.
    EXPECT_EQ(call.size, int32_t(18 * kSlotSize));
    if (kSlotSize == 4) {
        EXPECT_EQ(call.size, 72);
    }
    EXPECT_TRUE(unregisterCallsA.empty());
    // Loading again hands over the very same definition.
    EXPECT_EQ(LoadModule(), definition);
}

TEST(Registration, EverySlotOfTheDefinition) {
    const FilterDefinition* d = LoadModule();
    ASSERT_NE(d, nullptr);
    for (size_t slot : {0, 1, 2, 6, 8, 9}) EXPECT_EQ(SlotAt(d, slot), 0u) << "slot " << slot;
    EXPECT_STREQ(TextSlotAt(d, 3), "vessko-runa's noise filter");
    EXPECT_STREQ(TextSlotAt(d, 4), "Noise Reducer.");
    EXPECT_STREQ(TextSlotAt(d, 5), "vessko-runa");
    // The instance record's own size: 16 bytes with 4-byte addresses (three
    // addresses and two bytes, padded to 4); a native 64-bit build has 8-byte
    // addresses and declares 32.
    EXPECT_EQ(IntSlotAt(d, 7), int32_t(sizeof(NoiseReducerInstance)));
    EXPECT_EQ(IntSlotAt(d, 7), int32_t(kSlotSize == 4 ? 16 : 32));
    EXPECT_EQ(SlotAt(d, 10), Address(&RunProc));
    EXPECT_EQ(SlotAt(d, 11), Address(&ParamProc));
    EXPECT_EQ(SlotAt(d, 12), Address(&ConfigProc));
    EXPECT_EQ(SlotAt(d, 13), Address(&StringProc));
    EXPECT_EQ(SlotAt(d, 14), Address(&StartProc));
    EXPECT_EQ(SlotAt(d, 15), Address(&EndProc));
    EXPECT_EQ(SlotAt(d, 17), Address(&ScriptStringProc));

    const void* object = reinterpret_cast<const void*>(SlotAt(d, 16));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(SlotAt(object, 0), 0u);
    EXPECT_EQ(SlotAt(object, 2), 0u);
    const char* table = reinterpret_cast<const char*>(SlotAt(object, 1));
    ASSERT_NE(table, nullptr);
    // One command, then the all-null entry; entries are three slots each.
    const char* first = table;
    const char* second = table + 3 * kSlotSize;
    EXPECT_EQ(SlotAt(first, 0), Address(&ScriptConfig));
    EXPECT_STREQ(TextSlotAt(first, 1), "Config");
    EXPECT_STREQ(TextSlotAt(first, 2), "0ii");
    for (size_t slot = 0; slot < 3; ++slot) EXPECT_EQ(SlotAt(second, slot), 0u) << "end entry, slot " << slot;
}

TEST(Registration, DeinitUsesTheTableItIsGivenAndTheHandleFromRegistration) {
    LoadModule(kFilterHandle);
    VirtualdubFilterModuleDeinit(nullptr, &hostB);
    EXPECT_TRUE(unregisterCallsA.empty());
    ASSERT_EQ(unregisterCallsB.size(), 1u);
    EXPECT_EQ(unregisterCallsB[0], kFilterHandle);
    EXPECT_EQ(registerCalls.size(), 1u);

    // A null answer from the host is kept and passed on like any other.
    LoadModule(nullptr);
    VirtualdubFilterModuleDeinit(reinterpret_cast<void*>(uintptr_t(1)), &hostA);
    ASSERT_EQ(unregisterCallsA.size(), 1u);
    EXPECT_EQ(unregisterCallsA[0], nullptr);
}

// ---- A tiny interpreter for the filter's script ----

// Runs one line "Name(int, int, ...)": finds the command by name in the
// script object's table, checks the arguments against its type string ("0"
// then one "i" per integer) and calls its routine with ScriptValues whose
// other slots hold noise. False on a syntax error, an unknown command or a
// mismatch; nothing is called then.
bool RunScriptLine(const FilterDefinition& definition, const FilterActivation& activation, const std::string& line) {
    size_t at = 0;
    auto skipSpaces = [&] {
        while (at < line.size() && line[at] == ' ') ++at;
    };
    skipSpaces();
    const size_t nameStart = at;
    while (at < line.size() && (std::isalnum(static_cast<unsigned char>(line[at])) || line[at] == '_')) ++at;
    const std::string name = line.substr(nameStart, at - nameStart);
    skipSpaces();
    if (name.empty() || at >= line.size() || line[at] != '(') return false;
    ++at;
    std::vector<long long> numbers;
    skipSpaces();
    if (at < line.size() && line[at] == ')') {
        ++at;
    } else {
        for (;;) {
            skipSpaces();
            const size_t numberStart = at;
            if (at < line.size() && line[at] == '-') ++at;
            const size_t digitsStart = at;
            while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
            if (at == digitsStart || at - digitsStart > 12) return false;
            numbers.push_back(std::stoll(line.substr(numberStart, at - numberStart)));
            if (numbers.back() < INT32_MIN || numbers.back() > INT32_MAX) return false;
            skipSpaces();
            if (at < line.size() && line[at] == ',') {
                ++at;
                continue;
            }
            if (at < line.size() && line[at] == ')') {
                ++at;
                break;
            }
            return false;
        }
    }
    skipSpaces();
    if (at != line.size()) return false;

    for (const ScriptFunctionEntry* entry = definition.scriptObject->functions;
         entry->routine != nullptr || entry->name != nullptr || entry->signature != nullptr; ++entry) {
        if (entry->name == nullptr || name != entry->name) continue;
        const std::string signature = entry->signature;
        if (signature.empty() || signature[0] != '0' || signature.size() - 1 != numbers.size()) return false;
        if (signature.find_first_not_of('i', 1) != std::string::npos) return false;
        std::vector<ScriptValue> arguments(numbers.size());
        std::memset(arguments.data(), 0x5C, arguments.size() * sizeof(ScriptValue));
        for (size_t i = 0; i < numbers.size(); ++i) arguments[i].intValue = int32_t(numbers[i]);
        entry->routine(nullptr, &activation, arguments.data());
        return true;
    }
    return false;
}

// An instance as the host keeps it, with no frames: enough for the settings.
struct ScriptedInstance {
    NoiseReducerInstance data{};
    FilterActivation activation{nullptr, &data, nullptr, nullptr};

    std::string ScriptText(const FilterDefinition& d) {
        char buffer[64];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_TRUE(d.scriptStringProc(&activation, nullptr, buffer, int32_t(sizeof buffer)));
        return std::string(buffer, strnlen(buffer, sizeof buffer));
    }
};

// The text the module writes for a pair, run back through the script engine,
// restores that pair: for all 65,536 pairs, lowThreshold above highThreshold
// included.
TEST(Script, TextRestoresEveryPair) {
    const FilterDefinition* d = LoadModule();
    ASSERT_NE(d, nullptr);
    ScriptedInstance instance;
    int failures = 0;
    for (int low = 0; low < 256 && failures < 5; ++low) {
        for (int high = 0; high < 256 && failures < 5; ++high) {
            const std::string command = "Config(" + std::to_string(low) + ", " + std::to_string(high) + ")";
            ASSERT_TRUE(RunScriptLine(*d, instance.activation, command));
            const std::string text = instance.ScriptText(*d);
            // Something else in between, as a host would hold other pairs.
            instance.data.lowThreshold = uint8_t(~low);
            instance.data.highThreshold = uint8_t(~high);
            const bool ran = RunScriptLine(*d, instance.activation, text);
            if (!ran || text != command || instance.data.lowThreshold != low || instance.data.highThreshold != high) {
                ++failures;
                ADD_FAILURE() << "pair " << low << ", " << high << ": text \"" << text << "\" gave "
                              << int(instance.data.lowThreshold) << ", " << int(instance.data.highThreshold);
            }
        }
    }
    EXPECT_EQ(instance.data.blurBuffer, nullptr);
    EXPECT_EQ(instance.data.maxBuffer, nullptr);
    EXPECT_EQ(instance.data.minBuffer, nullptr);
}

TEST(Script, OutOfRangeValuesKeepTheirLowEightBits) {
    const FilterDefinition* d = LoadModule();
    ASSERT_NE(d, nullptr);
    struct Case {
        const char* script;
        int low, high;
        const char* text;
    };
    const Case cases[] = {
        {"Config(300, -1)", 44, 255, "Config(44, 255)"},
        {"Config(256, 511)", 0, 255, "Config(0, 255)"},
        {"Config(1000, -256)", 232, 0, "Config(232, 0)"},
        {"Config(40, 10)", 40, 10, "Config(40, 10)"},
        {"Config(-2147483648, 2147483647)", 0, 255, "Config(0, 255)"},
    };
    for (const Case& c : cases) {
        ScriptedInstance instance;
        ASSERT_TRUE(RunScriptLine(*d, instance.activation, c.script)) << c.script;
        EXPECT_EQ(instance.data.lowThreshold, c.low) << c.script;
        EXPECT_EQ(instance.data.highThreshold, c.high) << c.script;
        EXPECT_EQ(instance.ScriptText(*d), c.text);
        // The configure action then restores the defaults.
        EXPECT_EQ(d->configProc(&instance.activation), 0);
        EXPECT_EQ(instance.ScriptText(*d), "Config(16, 32)");
    }
}

TEST(Script, ListTextIsEmpty) {
    const FilterDefinition* d = LoadModule();
    ASSERT_NE(d, nullptr);
    char text[4] = {'a', 'b', 'c', 'd'};
    d->stringProc(nullptr, nullptr, text);
    EXPECT_EQ(std::string(text, 4), std::string("\0bcd", 4));
}

// ---- Streams of frames ----

// The recorded events as a readable list, e.g. "alloc 1228800, free 1228800".
std::string Events() {
    std::string out;
    for (size_t i = 0; i < block_recorder::EventCount(); ++i) {
        const BlockEvent e = block_recorder::EventAt(i);
        if (!out.empty()) out += ", ";
        out += e.kind == BlockEvent::Allocate ? (e.block != nullptr ? "alloc " : "failed alloc ") : "free ";
        if (e.kind == BlockEvent::Free && !e.known) out += "unknown ";
        out += std::to_string(e.size);
    }
    return out;
}

std::string Repeat(const std::string& item, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += (i ? ", " : "") + item;
    return out;
}

// One filter instance with its two frames, held by the host. The source and
// destination describe the same pixels (the filter works in place); the
// destination starts with other values in the slots ParamProc settles.
struct Stream {
    const FilterDefinition& d;
    NoiseReducerInstance instance{};  // a new instance block: buffer fields null
    FrameBitmap destination{}, source{};
    FilterActivation activation{};
    std::vector<uint8_t> pixels;

    Stream(const FilterDefinition& definition, uint32_t width, uint32_t height, int32_t pitch, int32_t depth = 32)
        : d(definition), pixels(pitch > 0 ? size_t(pitch) * height : 0) {
        source.pixelData = pixels.data();
        source.depth = depth;
        source.width = width;
        source.height = height;
        source.pitch = pitch;
        source.modulo = pitch - int32_t(4 * width);
        source.offset = 0;
        destination = source;
        destination.pitch = 0;
        destination.modulo = 12345;
        destination.offset = -777;
        activation.instanceData = &instance;
        activation.destination = &destination;
        activation.source = &source;
    }
    // After ParamProc the destination has the source's geometry.
    void SetDestinationGeometry(uint32_t width, uint32_t height, int32_t pitch, int32_t depth = 32) {
        destination.width = width;
        destination.height = height;
        destination.pitch = pitch;
        destination.depth = depth;
    }
    int32_t Param() { return d.paramProc(&activation); }
    int32_t Start() { return d.startProc(&activation); }
    int32_t Run() { return d.runProc(&activation); }
    int32_t End() { return d.endProc(&activation); }
    uint8_t* Field(int i) const {
        return i == 0 ? instance.blurBuffer : i == 1 ? instance.maxBuffer : instance.minBuffer;
    }
};

class StreamTest : public testing::Test {
protected:
    void SetUp() override {
        definition = LoadModule();
        ASSERT_NE(definition, nullptr);
        block_recorder::Reset();
    }
    void TearDown() override {
        // Every test ends its streams: nothing may stay held, nothing may be
        // released that was not handed out.
        EXPECT_EQ(block_recorder::HeldBlocks(), 0u);
        for (size_t i = 0; i < block_recorder::EventCount(); ++i) {
            const BlockEvent e = block_recorder::EventAt(i);
            EXPECT_TRUE(e.kind != BlockEvent::Free || e.known) << "released a block never handed out: " << Events();
        }
    }
    FilterDefinition* definition = nullptr;
};

TEST_F(StreamTest, ParamProcSettlesInPlaceOutput) {
    Stream s(*definition, 640, 480, 2560);
    const FrameBitmap sourceBefore = s.source;
    void* const pixelsBefore = s.destination.pixelData;
    EXPECT_EQ(s.Param(), 0);
    EXPECT_EQ(s.destination.pitch, 2560);
    EXPECT_EQ(s.destination.modulo, 0);
    EXPECT_EQ(s.destination.offset, 0);
    EXPECT_EQ(s.destination.pixelData, pixelsBefore);
    EXPECT_EQ(s.destination.depth, 32);
    EXPECT_EQ(s.destination.width, 640u);
    EXPECT_EQ(s.destination.height, 480u);
    EXPECT_EQ(std::memcmp(&s.source, &sourceBefore, sizeof sourceBefore), 0);
    EXPECT_EQ(block_recorder::EventCount(), 0u);
}

// A whole stream on a frame with row padding: every run gives exactly the
// bytes of the core run directly, in the frame and in the three buffers, and
// changes nothing else the host holds.
TEST_F(StreamTest, LifecycleMatchesTheCoreByteForByte) {
    const uint32_t width = 37, height = 23;
    const int32_t pitch = 4 * 37 + 12;
    const size_t size = size_t(pitch) * height;
    Stream s(*definition, width, height, pitch);
    ASSERT_TRUE(RunScriptLine(*definition, s.activation, "Config(16, 32)"));
    ASSERT_EQ(s.Param(), 0);
    ASSERT_EQ(s.Start(), 0);
    EXPECT_EQ(Events(), Repeat("alloc " + std::to_string(size), 3));
    ASSERT_EQ(block_recorder::EventCount(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.Field(i), block_recorder::EventAt(i).block) << "buffer " << i;

    // The reference keeps its buffers from run to run, as the instance does,
    // starting from the content the recorder gives new blocks.
    std::vector<uint8_t> blur(size, kRecordedBlockFill), max(size, kRecordedBlockFill), min(size, kRecordedBlockFill);
    const unsigned seed = 20261218;
    std::mt19937 random(seed);
    const char* scripts[] = {"Config(16, 32)", "Config(4, 80)", "Config(40, 10)", "Config(255, 255)"};
    for (const char* script : scripts) {
        SCOPED_TRACE(testing::Message() << script << ", seed " << seed);
        ASSERT_TRUE(RunScriptLine(*definition, s.activation, script));
        // Smooth areas with noise and a few hard edges, so that every branch
        // of the blend is taken.
        for (size_t i = 0; i < size; ++i) {
            const size_t x = (i % size_t(pitch)) / 4;
            s.pixels[i] = uint8_t((x < 18 ? 60 : 190) + int(random() % 9) - 4);
            if (random() % 50 == 0) s.pixels[i] = uint8_t(random());
        }
        std::vector<uint8_t> expected = s.pixels;
        const FrameView view{expected.data(), width, height, pitch};
        const NoiseReducerInstance reference{blur.data(), max.data(), min.data(), s.instance.lowThreshold,
                                             s.instance.highThreshold};
        ASSERT_EQ(ReduceNoisePortable(view, reference), 0);

        const std::vector<uint8_t> input = s.pixels;
        const FrameBitmap destinationBefore = s.destination, sourceBefore = s.source;
        const NoiseReducerInstance instanceBefore = s.instance;
        EXPECT_EQ(s.Run(), 0);
        EXPECT_NE(s.pixels, input) << "the run changed no pixel: the case proves nothing";
        EXPECT_TRUE(s.pixels == expected) << "frame differs from the core's";
        EXPECT_EQ(std::memcmp(s.instance.blurBuffer, blur.data(), size), 0) << "blurBuffer";
        EXPECT_EQ(std::memcmp(s.instance.maxBuffer, max.data(), size), 0) << "maxBuffer";
        EXPECT_EQ(std::memcmp(s.instance.minBuffer, min.data(), size), 0) << "minBuffer";
        EXPECT_EQ(std::memcmp(&s.destination, &destinationBefore, sizeof destinationBefore), 0);
        EXPECT_EQ(std::memcmp(&s.source, &sourceBefore, sizeof sourceBefore), 0);
        EXPECT_EQ(std::memcmp(&s.instance, &instanceBefore, sizeof instanceBefore), 0);
        EXPECT_EQ(block_recorder::EventCount(), 3u) << "a run allocated or released: " << Events();
    }

    const std::vector<void*> blocks = {s.instance.blurBuffer, s.instance.maxBuffer, s.instance.minBuffer};
    EXPECT_EQ(s.End(), 0);
    EXPECT_EQ(Events(), Repeat("alloc " + std::to_string(size), 3) + ", " + Repeat("free " + std::to_string(size), 3));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(block_recorder::EventAt(3 + i).block, blocks[i]) << "release order";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.Field(i), nullptr);
    // A second end releases nothing.
    EXPECT_EQ(s.End(), 0);
    EXPECT_EQ(block_recorder::EventCount(), 6u);
}

// Which frames StartProc takes, and what it asks of the block memory.
TEST_F(StreamTest, StartAllocatesThreeBlocksOrRefusesWithoutAllocating) {
    struct Case {
        int32_t depth;
        uint32_t width, height;
        int32_t pitch;
        size_t blockSize;  // 0: refused
    };
    const Case cases[] = {
        {32, 640, 480, 2560, 1228800},
        {32, 100, 500, 400, 200000},
        {32, 1, 1, 4, 4},
        {32, 3, 2, 20, 40},  // padded rows: pitch, not 4 x width, sizes the blocks
        {24, 640, 480, 2560, 0},
        {16, 640, 480, 2560, 0},
        {8, 640, 480, 2560, 0},
        {0, 640, 480, 2560, 0},
        {32, 0, 480, 2560, 0},
        {32, 640, 0, 2560, 0},
        {32, 640, 480, 2556, 0},
        {32, 640, 480, 0, 0},
        {32, 640, 480, -2560, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << ", " << c.width << " x " << c.height << ", pitch "
                                        << c.pitch);
        block_recorder::Reset();
        Stream s(*definition, 1, 1, 4);
        s.SetDestinationGeometry(c.width, c.height, c.pitch, c.depth);
        const FrameBitmap destinationBefore = s.destination;
        if (c.blockSize == 0) {
            EXPECT_EQ(s.Start(), 1);
            EXPECT_EQ(Events(), "");
            for (int i = 0; i < 3; ++i) EXPECT_EQ(s.Field(i), nullptr);
        } else {
            EXPECT_EQ(s.Start(), 0);
            EXPECT_EQ(Events(), Repeat("alloc " + std::to_string(c.blockSize), 3));
            EXPECT_EQ(s.End(), 0);
        }
        EXPECT_EQ(std::memcmp(&s.destination, &destinationBefore, sizeof destinationBefore), 0);
    }
}

// A refused start leaves the instance as it was, blocks of an earlier start
// included.
TEST_F(StreamTest, RefusedStartKeepsTheBlocksAlreadyHeld) {
    Stream s(*definition, 16, 8, 64);
    s.Param();
    ASSERT_EQ(s.Start(), 0);
    const NoiseReducerInstance held = s.instance;
    struct Change {
        int32_t depth;
        uint32_t width;
    };
    for (Change change : {Change{24, 16}, Change{16, 16}, Change{8, 16}, Change{32, 0}, Change{32, 17}}) {
        s.SetDestinationGeometry(change.width, 8, 64, change.depth);
        EXPECT_EQ(s.Start(), 1) << change.depth << ", width " << change.width;
        EXPECT_EQ(std::memcmp(&s.instance, &held, sizeof held), 0);
    }
    EXPECT_EQ(block_recorder::EventCount(), 3u) << Events();
    EXPECT_EQ(s.End(), 0);
    EXPECT_EQ(block_recorder::FreeCount(), 3u);
}

// The n-th allocation fails: StartProc stops at once, keeps what it got, and
// a following EndProc releases exactly that.
TEST_F(StreamTest, FailedAllocationStatesAndTheEndThatFollows) {
    const std::string block = std::to_string(1228800);
    for (unsigned failing = 1; failing <= 3; ++failing) {
        SCOPED_TRACE(testing::Message() << "allocation " << failing << " fails");
        block_recorder::Reset();
        Stream s(*definition, 640, 480, 2560);
        s.Param();
        block_recorder::FailAllocation(failing);
        EXPECT_EQ(s.Start(), 1);
        std::string want = failing > 1 ? Repeat("alloc " + block, int(failing) - 1) + ", " : "";
        want += "failed alloc " + block;
        EXPECT_EQ(Events(), want);
        for (unsigned i = 0; i < 3; ++i) {
            if (i + 1 < failing) {
                EXPECT_EQ(s.Field(int(i)), block_recorder::EventAt(i).block) << "buffer " << i;
            } else {
                EXPECT_EQ(s.Field(int(i)), nullptr) << "buffer " << i;
            }
        }
        EXPECT_EQ(s.End(), 0);
        want += failing > 1 ? ", " + Repeat("free " + block, int(failing) - 1) : "";
        EXPECT_EQ(Events(), want);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(s.Field(i), nullptr);
        EXPECT_EQ(block_recorder::HeldBlocks(), 0u);
    }
}

// A start while blocks are still held (no end since the last start, or a
// failed start) releases them before it allocates, so nothing leaks.
TEST_F(StreamTest, StartWhileHoldingBlocksReleasesThemFirst) {
    Stream s(*definition, 16, 8, 64);
    s.Param();
    ASSERT_EQ(s.Start(), 0);
    const std::vector<void*> first = {s.instance.blurBuffer, s.instance.maxBuffer, s.instance.minBuffer};
    block_recorder::Reset();
    s.SetDestinationGeometry(16, 10, 80);
    ASSERT_EQ(s.Start(), 0);
    EXPECT_EQ(Events(), Repeat("free 512", 3) + ", " + Repeat("alloc 800", 3));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(block_recorder::EventAt(size_t(i)).block, first[size_t(i)]);
    EXPECT_EQ(block_recorder::HeldBlocks(), 3u);

    // After a start that failed at the second block, only the first is held.
    EXPECT_EQ(s.End(), 0);
    block_recorder::Reset();
    block_recorder::FailAllocation(2);
    ASSERT_EQ(s.Start(), 1);
    void* const kept = s.instance.blurBuffer;
    ASSERT_NE(kept, nullptr);
    block_recorder::Reset();
    ASSERT_EQ(s.Start(), 0);
    EXPECT_EQ(Events(), "free 800, " + Repeat("alloc 800", 3));
    EXPECT_EQ(block_recorder::EventAt(0).block, kept);
    EXPECT_EQ(s.End(), 0);
}

// A pitch x height beyond 32 bits is asked for whole on a 64-bit build; on a
// 32-bit build it cannot be had and the start is refused before any request.
TEST_F(StreamTest, HugeFrameSizeIsNeverCutToFit) {
    Stream s(*definition, 1, 1, 4);
    s.SetDestinationGeometry(65536, 16384, 262144);
    block_recorder::FailAllocation(1);  // nothing that large is really taken
    EXPECT_EQ(s.Start(), 1);
    if (SIZE_MAX > UINT32_MAX) {
        EXPECT_EQ(Events(), "failed alloc 4294967296");
    } else {
        EXPECT_EQ(Events(), "");
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.Field(i), nullptr);
}

// The size check itself, with the size limit of the 32-bit module and with
// that of this build: 32-bit products that would wrap are refused.
TEST(WorkBufferSize, RefusesWhatDoesNotFitAndNeverWraps) {
    struct Case {
        uint32_t width, height;
        int32_t pitch;
        uint64_t on32, on64;
    };
    const Case cases[] = {
        {640, 480, 2560, 1228800, 1228800},
        {100, 500, 400, 200000, 200000},
        {1, 1, 4, 4, 4},
        {0, 480, 2560, 0, 0},
        {640, 0, 2560, 0, 0},
        {640, 480, 2556, 0, 0},
        {640, 480, -2560, 0, 0},
        {640, 480, INT32_MIN, 0, 0},
        // 4 x width would wrap to 0 in 32 bits and let any pitch pass.
        {0x40000000u, 1, INT32_MAX, 0, 0},
        {0xFFFFFFFFu, 1, INT32_MAX, 0, 0},
        // pitch x height: 2^32 wraps to 0 and 2^32 + 64 KiB to 64 KiB in 32 bits.
        {65536, 16384, 262144, 0, 4294967296ull},
        {65537, 16384, 262148, 0, 4295032832ull},
        // The largest block a 32-bit size can hold: 15 x 286331153 = 2^32 - 1.
        {1, 15, 286331153, 4294967295ull, 4294967295ull},
        {1, 0xFFFFFFFFu, INT32_MAX, 0, 9223372030412324865ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", pitch " << c.pitch);
        EXPECT_EQ(uint64_t(WorkBufferSize(c.width, c.height, c.pitch, UINT32_MAX)), c.on32);
        if (SIZE_MAX > UINT32_MAX) {
            EXPECT_EQ(uint64_t(WorkBufferSize(c.width, c.height, c.pitch, SIZE_MAX)), c.on64);
        }
    }
}

}  // namespace
