// SPDX-License-Identifier: GPL-2.0-or-later
// Streams of frames through the module's callbacks, each frame compared byte
// for byte (padding and guards included) with the portable core run directly
// in this program; the refusals of StartProc; the block memory it asks for;
// and a whole session entered on stacks aligned to 4 bytes only.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "tests/windows/harness.h"
#include "tests/windows/host_frame.h"
#include "tests/windows/host_instance.h"
#include "tests/windows/module_under_test.h"
#include "tests/windows/shifted_stack.h"

namespace {

// Calls the module's routines either straight from C++ or through the
// shifted-stack thunk.
class Caller {
public:
    // The residue is not used on the direct path, where the compiler lays out the call.
    static Caller Direct() { return Caller(false, 0); }
    static Caller Shifted(uint32_t residue) { return Caller(true, residue); }

    int Filter(FilterProc proc, Slot* activation) const {
        // Each wrapper branches in the same way: the direct path returns at once, and the other
        // packs the arguments into slots from left to right, in the order of the routine's
        // parameters.
        if (!shifted_) return proc(activation);
        return static_cast<int>(Call(reinterpret_cast<const void*>(proc), {ToSlot(activation)}));
    }
    bool ScriptString(ScriptStringProcRoutine proc, Slot* activation, char* text, int size) const {
        if (!shifted_) return proc(activation, UnreadArgument(), text, size);
        const Slot r = Call(reinterpret_cast<const void*>(proc),
                            {ToSlot(activation), ToSlot(UnreadArgument()), ToSlot(text), static_cast<Slot>(size)});
        // The routine returns a bool in the low byte of eax and may leave anything above it, so
        // the rest is masked off. A result of 0x12345600 therefore means false.
        return (r & 0xff) != 0;
    }
    void String(StringProcRoutine proc, char* text) const {
        // Returning a void call is valid in a void function; it ends the wrapper here, so the
        // routine is not called a second time through the thunk.
        if (!shifted_) return proc(UnreadArgument(), UnreadArgument(), text);
        Call(reinterpret_cast<const void*>(proc), {ToSlot(UnreadArgument()), ToSlot(UnreadArgument()), ToSlot(text)});
    }
    void Config(ScriptRoutine routine, Slot* activation, int32_t low, int32_t high) const {
        // Lives in this function's frame, so the address handed over stays valid until the routine
        // returns, on either path.
        Slot values[2][script_value::kSlots] = {};
        values[0][script_value::kInteger] = static_cast<Slot>(low);
        values[1][script_value::kInteger] = static_cast<Slot>(high);
        if (!shifted_) return routine(UnreadArgument(), activation, &values[0][0]);
        Call(reinterpret_cast<const void*>(routine),
             {ToSlot(UnreadArgument()), ToSlot(activation), ToSlot(&values[0][0])});
    }
    int CheckVersion(CheckVersionEntry entry) const {
        if (!shifted_) return entry(0);
        return static_cast<int>(Call(reinterpret_cast<const void*>(entry), {0}));
    }
    int Init2(Init2Entry entry, void* handle, const Slot* host) const {
        if (!shifted_) return entry(handle, host);
        return static_cast<int>(Call(reinterpret_cast<const void*>(entry), {ToSlot(handle), ToSlot(host)}));
    }
    void Deinit(DeinitEntry entry, const Slot* host) const {
        if (!shifted_) return entry(const_cast<void*>(UnreadArgument()), host);
        Call(reinterpret_cast<const void*>(entry), {ToSlot(UnreadArgument()), ToSlot(host)});
    }

private:
    Caller(bool shifted, uint32_t residue) : shifted_(shifted), residue_(residue) {}
    Slot Call(const void* routine, std::initializer_list<Slot> args) const {
        // The list's array exists until the full call expression in the wrapper ends. The thunk
        // copies the slots to the new stack before it calls the routine, so passing the bare
        // pointer is enough.
        return CallOnShiftedStack(routine, args.begin(), static_cast<uint32_t>(args.size()), residue_);
    }
    bool shifted_;
    uint32_t residue_;
};

// Reports the first differing slot and stops, so one wrong record gives one message. The result
// lets a caller give up when the later steps depend on the record.
bool SlotsEqual(const Slot* actual, const Slot* expected, int count, const char* what) {
    for (int i = 0; i < count; ++i) {
        if (actual[i] != expected[i]) {
            FAIL("%s slot %d is 0x%08x, expected 0x%08x", what, i, actual[i], expected[i]);
            return false;
        }
    }
    return true;
}

// One stream: ParamProc, StartProc, RunProc once per frame, EndProc twice.
// Checks every result, every bitmap slot, the instance record, the block
// memory asked for and every frame against the portable core.
void RunStream(const FilterCallbacks& cb, const Caller& call, Geometry g, uint8_t low, uint8_t high, int frames,
               uint32_t seed, BandCounts* bands) {
    harness::Context c("frame %ux%u, pitch %d, thresholds %u and %u, seed %u", g.width, g.height, g.pitch, low, high,
                       seed);
    HostFrame frame(g);
    // Begins with both thresholds at 0, so the pair under test has to arrive through the Config
    // command, as in a saved script.
    HostInstance instance(0, 0, frame.destination, frame.source);
    call.Config(cb.scriptConfig, instance.activation, low, high);
    if (!CHECK_EQ(instance.record().lowThreshold, low) || !CHECK_EQ(instance.record().highThreshold, high)) return;

    if (!CHECK_EQ(call.Filter(cb.paramProc, instance.activation), 0)) return;
    // StartProc takes its frame size from this record, so a wrong destination ends the stream. A
    // changed source record is only reported.
    if (!SlotsEqual(frame.destination, frame.destinationAfterParam, bitmap::kSlots, "after ParamProc, destination")) {
        return;
    }
    SlotsEqual(frame.source, frame.sourceAsGiven, bitmap::kSlots, "after ParamProc, source");

    // Clears the log just before StartProc, so the counts below belong to that one call.
    ResetBlockMemory();
    if (!CHECK_EQ(call.Filter(cb.startProc, instance.activation), 0)) return;
    const BlockMemoryLog& log = BlockMemory();
    // The loop and the checks below read three entries of the log, so any other count ends the
    // stream here.
    if (!CHECK_EQ(log.allocations, 3)) return;
    for (int i = 0; i < 3; ++i) {
        harness::Context b("allocation %d", i + 1);
        CHECK_EQ(log.flags[i], 0u);
        // Each of the three blocks is as large as the whole frame, padding included.
        CHECK_EQ(log.sizes[i], frame.FrameBytes());
    }
    InstanceRecord& record = instance.record();
    // The order of allocation is fixed: blur, then max, then min. The failing-allocation test
    // relies on the same order.
    if (!CHECK_EQ(record.blurBuffer, log.blocks[0]) || !CHECK_EQ(record.maxBuffer, log.blocks[1]) ||
        !CHECK_EQ(record.minBuffer, log.blocks[2]) || !CHECK(record.blurBuffer != nullptr)) {
        return;
    }
    // A copy, while record refers to the live instance. Comparing the two after each frame shows
    // whether RunProc changed a pointer or a threshold.
    const InstanceRecord streaming = record;
    // Taken out of the log before it is reset for the frames, since EndProc's releases are
    // compared with these pointers at the end.
    void* const held[3] = {log.blocks[0], log.blocks[1], log.blocks[2]};

    // From here until the last frame the log has to stay empty: RunProc works in the blocks from
    // StartProc and asks for none of its own.
    ResetBlockMemory();
    for (int f = 0; f < frames; ++f) {
        harness::Context fc("frame %d of the stream", f + 1);
        // Each frame has its own seed, so the stream does not repeat one picture. With seed 5 and
        // three frames the seeds are 5, 6 and 7.
        frame.Fill(seed + f);
        // The expected bytes are worked out after the frame is filled and before RunProc is called
        // on it. Bands are counted for the first frame only, so a stream adds one frame to the
        // totals however long it is.
        const std::vector<uint8_t> expected = frame.Reference(low, high, record.blurBuffer, f == 0 ? bands : nullptr);
        CHECK_EQ(call.Filter(cb.runProc, instance.activation), 0);
        frame.Matches(expected);
        SlotsEqual(frame.destination, frame.destinationAfterParam, bitmap::kSlots, "after RunProc, destination");
        SlotsEqual(frame.source, frame.sourceAsGiven, bitmap::kSlots, "after RunProc, source");
        CHECK(std::memcmp(&record, &streaming, sizeof record) == 0);
        CHECK(instance.GuardIntact());
    }
    CHECK_EQ(BlockMemory().allocations, 0);
    CHECK_EQ(BlockMemory().releases, 0);

    ResetBlockMemory();
    CHECK_EQ(call.Filter(cb.endProc, instance.activation), 0);
    if (CHECK_EQ(BlockMemory().releases, 3)) {
        // The blocks go back in the order in which they were allocated.
        for (int i = 0; i < 3; ++i) CHECK_EQ(BlockMemory().released[i], held[i]);
    }
    CHECK(record.blurBuffer == nullptr && record.maxBuffer == nullptr && record.minBuffer == nullptr);
    // The fields are null after the first EndProc, so the second finds nothing to release. The log
    // is not reset in between, which is why the count must still be 3.
    CHECK_EQ(call.Filter(cb.endProc, instance.activation), 0);
    CHECK_EQ(BlockMemory().releases, 3);
    // Ending a stream drops the buffers but keeps the settings, so the same instance can be
    // started again with its pair.
    CHECK_EQ(record.lowThreshold, low);
    CHECK_EQ(record.highThreshold, high);
}

// The host table of the shifted-stack session.
struct SessionHost {
    // The members are static because the host table holds plain cdecl addresses, which have no
    // place for an object pointer.
    static void* __cdecl Register(void* m, const Slot* d, int s) {
        // Register and Unregister share one counter, so a complete session amounts to 2.
        ++calls, module = m, definition = d, size = s;
        return reinterpret_cast<void*>(uintptr_t{0x4a11});
    }
    static void __cdecl Unregister(void* h) { ++calls, withdrawn = h; }
    static int calls;
    static void* module;
    static const Slot* definition;
    static int size;
    static void* withdrawn;
};
// Static data members that are only declared in the class need one definition each outside it.
int SessionHost::calls = 0;
void* SessionHost::module = nullptr;
const Slot* SessionHost::definition = nullptr;
int SessionHost::size = 0;
void* SessionHost::withdrawn = nullptr;

struct Thresholds {
    uint8_t low, high;
};

// The rows of the blend's behaviour by thresholds, and a few besides.
// {10, 11}: a mix band one wide, where the divisor is 1.
const Thresholds kThresholds[] = {{16, 32}, {0, 0},   {0, 255},   {255, 255}, {20, 20},
                                  {40, 20}, {10, 11}, {100, 200}, {254, 255}};

}  // namespace

TEST_CASE(ParamProcCopiesPitchModuloAndOffsetOnly) {
    FilterCallbacks cb;
    if (!GetFilterCallbacks(&cb)) return;
    // At 4 bytes a pixel, 640 pixels fill 2560 bytes, so this pitch leaves no padding and the
    // modulo is 0.
    HostFrame frame({640, 480, 2560});
    frame.source[bitmap::kPitch] = 2560;
    frame.source[bitmap::kModulo] = 0;
    frame.source[bitmap::kOffset] = 0;
    HostInstance instance(16, 32, frame.destination, frame.source);
    Slot expected[bitmap::kSlots];
    // The expected record starts as a copy of the destination and only three slots are then
    // replaced. A callback that changed any other slot fails the comparison.
    std::memcpy(expected, frame.destination, sizeof expected);
    expected[bitmap::kPitch] = 2560;
    expected[bitmap::kModulo] = 0;
    expected[bitmap::kOffset] = 0;
    Slot source[bitmap::kSlots];
    std::memcpy(source, frame.source, sizeof source);
    CHECK_EQ(cb.paramProc(instance.activation), 0);
    SlotsEqual(frame.destination, expected, bitmap::kSlots, "destination");
    SlotsEqual(frame.source, source, bitmap::kSlots, "source");

    // Other values go across just as they are.
    frame.source[bitmap::kPitch] = 4100;
    frame.source[bitmap::kModulo] = 1540;
    frame.source[bitmap::kOffset] = 12345;
    expected[bitmap::kPitch] = 4100;
    expected[bitmap::kModulo] = 1540;
    expected[bitmap::kOffset] = 12345;
    CHECK_EQ(cb.paramProc(instance.activation), 0);
    SlotsEqual(frame.destination, expected, bitmap::kSlots, "destination");
    CHECK(instance.GuardIntact());
    CHECK_EQ(instance.record().lowThreshold, 16);
    CHECK_EQ(instance.record().highThreshold, 32);
}

TEST_CASE(StreamsMatchThePortableCoreInEveryBandOfTheBlend) {
    FilterCallbacks cb;
    if (!GetFilterCallbacks(&cb)) return;
    // The shapes cover a single pixel, a single row and a single column, rows with padding and
    // rows without. For example, 64 * 4 + 20 gives a pitch of 276 with 20 bytes of padding, while
    // 1024 pixels fill 4096 exactly.
    const Geometry shapes[] = {
        {64, 48, 64 * 4 + 20},  {1, 1, 4},       {1, 1, 12}, {1, 13, 8}, {13, 1, 13 * 4 + 4}, {2, 2, 8}, {3, 3, 16},
        {333, 37, 333 * 4 + 8}, {1024, 4, 4096},
    };
    for (const Thresholds& t : kThresholds) {
        // Adds up the bands over all shapes for one pair. The tiny frames need not show every band
        // by themselves.
        BandCounts total;
        // Starts again for each pair, so a given shape gets the same seed under all thresholds:
        // the first shape 1, the second 2, and so on.
        uint32_t seed = 1;
        for (const Geometry& g : shapes) RunStream(cb, Caller::Direct(), g, t.low, t.high, 3, seed++, &total);
        harness::Note("thresholds %3u %3u: %ld replaced, %ld mixed, %ld unchanged", t.low, t.high, total.replaced,
                      total.mixed, total.unchanged);
        // Every band the pair allows must have been seen, or the comparison
        // above proved less than it claims.
        harness::Context c("thresholds %u and %u", t.low, t.high);
        // A low threshold of 0 leaves no room for the replaced band, so nothing is demanded of it
        // there.
        if (t.low > 0) CHECK(total.replaced > 0);
        if (t.low < t.high) CHECK(total.mixed > 0);
        CHECK(total.unchanged > 0);
        // With equal or reversed thresholds, such as {20, 20} or {40, 20}, there is no band
        // between them, so not a single pixel may be counted as mixed.
        if (t.low >= t.high) CHECK_EQ(total.mixed, 0);
    }
}

TEST_CASE(StreamsMatchThePortableCoreForWidthsOneToForty) {
    FilterCallbacks cb;
    if (!GetFilterCallbacks(&cb)) return;
    const uint32_t heights[] = {1, 2, 3, 7};
    for (uint32_t w = 1; w <= 40; ++w) {
        for (uint32_t h : heights) {
            // The padding goes through 0, 1 and 2 pixels as the width grows. A width of 5 gives 20
            // + 8 = 28 bytes a row, a width of 6 gives 24 with no padding.
            const Geometry g{w, h, static_cast<int32_t>(4 * w + 4 * (w % 3))};
            // The seed differs for each shape, since the heights stay below 8: width 1 and height
            // 7 give 15, width 2 and height 1 give 17.
            RunStream(cb, Caller::Direct(), g, 16, 32, 2, w * 8 + h, nullptr);
            RunStream(cb, Caller::Direct(), g, 0, 255, 1, w * 8 + h, nullptr);
        }
    }
}

TEST_CASE(TwoInstancesStreamingAtOnceShareNothing) {
    FilterCallbacks cb;
    if (!GetFilterCallbacks(&cb)) return;
    // Two filters of one chain: different frames and thresholds, their
    // frames interleaved as a host runs a chain.
    HostFrame frames[2] = {HostFrame({48, 20, 48 * 4 + 8}), HostFrame({17, 33, 17 * 4})};
    HostInstance a(0, 0, frames[0].destination, frames[0].source);
    HostInstance b(0, 0, frames[1].destination, frames[1].source);
    HostInstance* instances[2] = {&a, &b};
    // One instance takes the defaults and the other gets its pair from the command. Values kept in
    // module globals instead of the instance would make the two collide.
    CHECK_EQ(cb.configProc(a.activation), 0);
    const Caller call = Caller::Direct();
    call.Config(cb.scriptConfig, b.activation, 0, 255);
    // Both instances are started before either runs a frame, so six blocks are held at once and a
    // shared buffer pointer would be overwritten.
    for (HostInstance* i : instances) {
        CHECK_EQ(cb.paramProc(i->activation), 0);
        CHECK_EQ(cb.startProc(i->activation), 0);
    }
    for (int round = 0; round < 3; ++round) {
        for (int k = 0; k < 2; ++k) {
            harness::Context c("instance %d, frame %d", k, round + 1);
            // The seed is different for every instance and round: 40 and 41 in the first round, 42
            // and 43 in the second, 44 and 45 in the third.
            frames[k].Fill(40 + 2 * round + k);
            const InstanceRecord& r = instances[k]->record();
            const std::vector<uint8_t> expected =
                frames[k].Reference(r.lowThreshold, r.highThreshold, r.blurBuffer, nullptr);
            CHECK_EQ(cb.runProc(instances[k]->activation), 0);
            frames[k].Matches(expected);
        }
    }
    // Checked after all the frames, so a pair that leaked from one instance to the other while
    // they ran would still be seen here.
    CHECK(a.record().lowThreshold == 16 && a.record().highThreshold == 32);
    CHECK(b.record().lowThreshold == 0 && b.record().highThreshold == 255);
    for (HostInstance* i : instances) CHECK_EQ(cb.endProc(i->activation), 0);
}

TEST_CASE(StartProcRequests32BitFramesOnly) {
    FilterCallbacks cb;
    if (!GetFilterCallbacks(&cb)) return;
    // 31 and 33 are the direct neighbours of 32, and 64 is a multiple of it, so a test for "at
    // least 32" or for a single bit would let one of them through.
    const Slot depths[] = {24, 16, 8, 0, 31, 33, 64};
    uint8_t* const fake = reinterpret_cast<uint8_t*>(uintptr_t{0x0bad0040});
    for (Slot depth : depths) {
        harness::Context c("depth %u", depth);
        HostFrame frame({640, 480, 2560});
        HostInstance instance(16, 32, frame.destination, frame.source);
        frame.destination[bitmap::kDepth] = depth;
        // ParamProc is not run here, so the pitch is set by hand. It is valid for 640 pixels,
        // which leaves the depth as the only reason to refuse.
        frame.destination[bitmap::kPitch] = 2560;
        // Made-up addresses show that the depth is checked before any held block is released.
        // EndProc is not called in this test, because it would release these addresses, which were
        // never allocated.
        instance.record().blurBuffer = fake;
        instance.record().maxBuffer = fake + 1;
        instance.record().minBuffer = fake + 2;
        ResetBlockMemory();
        CHECK_EQ(cb.startProc(instance.activation), 1);
        CHECK_EQ(BlockMemory().allocations, 0);
        CHECK_EQ(BlockMemory().releases, 0);
        CHECK_EQ(instance.record().blurBuffer, fake);
        CHECK_EQ(instance.record().maxBuffer, fake + 1);
        CHECK_EQ(instance.record().minBuffer, fake + 2);
    }
}

TEST_CASE(StartProcRefusesFramesItsBuffersCannotHold) {
    FilterCallbacks cb;
    if (!GetFilterCallbacks(&cb)) return;
    // 262144 x 16384 is 4 GiB, which wraps to 0 in a 32-bit size; 262148
    // wraps to 64 KiB. Either would leave blocks far too small to run on.
    const Geometry refused[] = {{65536, 16384, 262144}, {65537, 16384, 262148}, {0, 480, 2560}, {640, 0, 2560},
                                {640, 480, 2556},       {640, 480, -2560},      {1, 1, 0},      {0x40000000, 1, 0}};
    // The remaining rows fail for other reasons: an empty side, a pitch of 2556 where 640 pixels
    // need 2560, a negative pitch, and a pitch of 0. In the last row width * 4 is 2^32, which
    // wraps to 0 in 32 bits and would then seem to match its pitch.
    for (const Geometry& g : refused) {
        harness::Context c("width %u, height %u, pitch %d", g.width, g.height, g.pitch);
        // The record is filled by hand because a frame of 4 GiB cannot exist in a 32-bit process.
        // StartProc has to decide from these numbers alone, without pixels or a source.
        Slot destination[bitmap::kSlots] = {};
        destination[bitmap::kPixels] = kUnusedSlot;
        destination[bitmap::kDepth] = 32;
        destination[bitmap::kWidth] = g.width;
        destination[bitmap::kHeight] = g.height;
        destination[bitmap::kPitch] = static_cast<Slot>(g.pitch);
        HostInstance instance(16, 32, destination, nullptr);
        ResetBlockMemory();
        CHECK_EQ(cb.startProc(instance.activation), 1);
        CHECK_EQ(BlockMemory().allocations, 0);
        CHECK(instance.record().blurBuffer == nullptr && instance.record().maxBuffer == nullptr &&
              instance.record().minBuffer == nullptr);
        // A host may still end a filter whose start was refused. The fields are null, so nothing
        // is released.
        CHECK_EQ(cb.endProc(instance.activation), 0);
        CHECK_EQ(BlockMemory().releases, 0);
    }
}

TEST_CASE(StartProcAsksForThreeBlocksOfPitchTimesHeight) {
    FilterCallbacks cb;
    if (!GetFilterCallbacks(&cb)) return;
    const Geometry shapes[] = {{640, 480, 2560}, {100, 500, 400}};
    for (const Geometry& g : shapes) {
        harness::Context c("width %u, height %u, pitch %d", g.width, g.height, g.pitch);
        HostFrame frame(g);
        HostInstance instance(16, 32, frame.destination, frame.source);
        // StartProc reads the pitch from the destination, which ParamProc would normally fill in.
        frame.destination[bitmap::kPitch] = static_cast<Slot>(g.pitch);
        ResetBlockMemory();
        CHECK_EQ(cb.startProc(instance.activation), 0);
        if (CHECK_EQ(BlockMemory().allocations, 3)) {
            // For the first shape this is 2560 * 480 = 1228800 bytes, for the second 400 * 500 =
            // 200000.
            for (int i = 0; i < 3; ++i) CHECK_EQ(BlockMemory().sizes[i], unsigned(g.pitch) * g.height);
        }
        CHECK_EQ(cb.endProc(instance.activation), 0);
        CHECK_EQ(BlockMemory().releases, 3);
    }
}

TEST_CASE(FailedStartsKeepWhatWasAllocatedUntilEndProc) {
    FilterCallbacks cb;
    if (!GetFilterCallbacks(&cb)) return;
    for (int failing = 1; failing <= 3; ++failing) {
        harness::Context c("allocation %d fails", failing);
        HostFrame frame({100, 500, 400});
        frame.destination[bitmap::kPitch] = 400;
        HostInstance instance(16, 32, frame.destination, frame.source);
        // Resets the log and makes the allocation with this number fail.
        ResetBlockMemory(failing);
        CHECK_EQ(cb.startProc(instance.activation), 1);
        // A copy, since the log is reset before EndProc while the block addresses are still needed
        // afterwards.
        const BlockMemoryLog log = BlockMemory();
        // No further allocation after the failed one.
        CHECK_EQ(log.allocations, failing);
        uint8_t* const fields[3] = {instance.record().blurBuffer, instance.record().maxBuffer,
                                    instance.record().minBuffer};
        for (int i = 0; i < 3; ++i) {
            harness::Context f("buffer field %d", i);
            // With failing = 2 the first block was obtained, so blurBuffer holds it and the other
            // two fields are null.
            if (i < failing - 1) {
                CHECK(fields[i] != nullptr);
                CHECK_EQ(fields[i], log.blocks[i]);
            } else {
                CHECK(fields[i] == nullptr);
            }
        }
        ResetBlockMemory();
        CHECK_EQ(cb.endProc(instance.activation), 0);
        // EndProc gives back just the blocks that were obtained: none when the first allocation
        // failed, two when the third did.
        if (CHECK_EQ(BlockMemory().releases, failing - 1)) {
            for (int i = 0; i < failing - 1; ++i) CHECK_EQ(BlockMemory().released[i], log.blocks[i]);
        }
        CHECK(instance.record().blurBuffer == nullptr && instance.record().maxBuffer == nullptr &&
              instance.record().minBuffer == nullptr);
    }
}

TEST_CASE(SecondStartProcReleasesTheBlocksStillHeld) {
    FilterCallbacks cb;
    if (!GetFilterCallbacks(&cb)) return;
    HostFrame frame({64, 8, 256});
    frame.destination[bitmap::kPitch] = 256;
    HostInstance instance(16, 32, frame.destination, frame.source);
    ResetBlockMemory();
    CHECK_EQ(cb.startProc(instance.activation), 0);
    // There is no EndProc and no log reset between the two starts, so blocks 0 to 2 belong to the
    // first and 3 to 5 to the second.
    CHECK_EQ(cb.startProc(instance.activation), 0);
    const BlockMemoryLog log = BlockMemory();
    if (!CHECK_EQ(log.allocations, 6) || !CHECK_EQ(log.releases, 3)) return;
    // The first three blocks went back, in whatever order; the new ones are held.
    for (int i = 0; i < 3; ++i) {
        bool released = false;
        // Looks for the block among all three releases, because the order in which a restart gives
        // them back is left open.
        for (int j = 0; j < 3; ++j) released = released || log.released[j] == log.blocks[i];
        harness::Context c("first block %d", i);
        CHECK(released);
    }
    CHECK_EQ(instance.record().blurBuffer, log.blocks[3]);
    CHECK_EQ(instance.record().maxBuffer, log.blocks[4]);
    CHECK_EQ(instance.record().minBuffer, log.blocks[5]);
    CHECK_EQ(cb.endProc(instance.activation), 0);
    // The total over the whole test: three blocks from the restart and three from EndProc.
    CHECK_EQ(BlockMemory().releases, 6);
}

TEST_CASE(ShiftedStackThunkSetsTheStackItPromises) {
    // Residue 0 is included here, so the thunk is tried at all four positions a stack aligned to 4
    // bytes can have.
    for (uint32_t residue = 0; residue < 16; residue += 4) {
        harness::Context c("residue %u", residue);
        // StackPointerAtCall adds 4 to its own esp to undo the push of the return address. With a
        // count of 0 the thunk copies no arguments, so the null pointer is not read.
        const uint32_t esp =
            CallOnShiftedStack(reinterpret_cast<const void*>(&StackPointerAtCall), nullptr, 0, residue);
        CHECK_EQ(esp % 16, residue);
    }
}

TEST_CASE(WholeSessionOnStacksAlignedToFourBytesOnly) {
    FilterCallbacks cb;
    if (!GetFilterCallbacks(&cb)) return;
    // Starts at 4 because residue 0 is the 16-byte alignment that the other streams already allow
    // for.
    for (uint32_t residue = 4; residue < 16; residue += 4) {
        harness::Context c("every call with esp at %u mod 16", residue);
        const Caller call = Caller::Shifted(residue);
        CHECK_EQ(call.CheckVersion(Module().checkVersion), 7);

        // Registration and withdrawal through the entries.
        SessionHost::calls = 0;
        const Slot host[2] = {ToSlot(reinterpret_cast<void*>(&SessionHost::Register)),
                              ToSlot(reinterpret_cast<void*>(&SessionHost::Unregister))};
        CHECK_EQ(call.Init2(Module().init2, Module().handle, host), 0);
        CHECK_EQ(SessionHost::module, static_cast<void*>(Module().handle));
        CHECK_EQ(SessionHost::size, 72);
        CHECK(InsideModuleImage(SessionHost::definition));

        // Settings and script text.
        HostInstance settings(3, 4);
        CHECK_EQ(call.Filter(cb.configProc, settings.activation), 0);
        CHECK(settings.record().lowThreshold == 16 && settings.record().highThreshold == 32);
        // Goes through the same cut to a byte as a direct call: 300 becomes 44 and -1 becomes 255,
        // as the text below shows.
        call.Config(cb.scriptConfig, settings.activation, 300, -1);
        char text[64];
        std::memset(text, 0x5a, sizeof text);
        CHECK(call.ScriptString(cb.scriptStringProc, settings.activation, text, sizeof text));
        CHECK_TEXT(text, "Config(44, 255)");
        // "Config(44, 255)" needs 16 bytes with its zero, so 5 are too few. This also tries a
        // false answer through the thunk, where only the low byte of eax counts.
        CHECK_EQ(call.ScriptString(cb.scriptStringProc, settings.activation, text, 5), false);
        call.String(cb.stringProc, text);
        CHECK_EQ(text[0], '\0');

        // A stream in each band setting, on frames with padding.
        uint32_t seed = 100 + residue;
        for (const Thresholds& t : kThresholds) {
            // The pitch is 256 + 12 = 268 here, and 28 + 4 = 32 for the single row of 7 pixels
            // below. Neither width gets by without padding.
            RunStream(cb, call, {64, 48, 64 * 4 + 12}, t.low, t.high, 2, seed++, nullptr);
            RunStream(cb, call, {7, 1, 32}, t.low, t.high, 1, seed++, nullptr);
        }

        call.Deinit(Module().deinit, host);
        // The streams in between must not have called the host table, so only Register and
        // Unregister themselves are counted.
        CHECK_EQ(SessionHost::calls, 2);
        CHECK_EQ(SessionHost::withdrawn, reinterpret_cast<void*>(uintptr_t{0x4a11}));
    }
}
