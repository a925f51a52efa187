// SPDX-License-Identifier: GPL-2.0-or-later
// The module's stream callbacks at the edges the host suite leaves: a restart
// without EndProc in which each allocation fails in turn (the old blocks must
// go first and no field may point at a released block), then EndProc twice;
// and a whole start, run and end on blocks of exactly the frame's size, so
// that the sanitizers see any byte past them. Driven through the definition
// the module registers, on the recording block memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/noise_reducer.h"
#include "host/host_records.h"
#include "host/module_entry.h"
#include "tests/support/block_recorder.h"

using namespace noise_reducer;

namespace {

FilterDefinition* registered = nullptr;
void* HOST_CALL Register(void*, FilterDefinition* definition, int32_t) {
    registered = definition;
    return definition;
}
void HOST_CALL Unregister(void*) {}

const FilterDefinition& Definition() {
    static const HostFunctions host = {Register, Unregister};
    if (registered == nullptr) VirtualdubFilterModuleInit2(nullptr, &host);
    return *registered;
}

struct Instance {
    NoiseReducerInstance data{};  // a new instance: no buffers
    FrameBitmap destination{}, source{};
    FilterActivation activation{};
    std::vector<uint8_t> pixels;

    Instance(uint32_t width, uint32_t height, int32_t pitch) : pixels(size_t(pitch) * height) {
        source.pixelData = pixels.data();
        source.depth = 32;
        source.width = width;
        source.height = height;
        source.pitch = pitch;
        destination = source;
        activation.instanceData = &data;
        activation.destination = &destination;
        activation.source = &source;
    }
    uint8_t* Field(int i) const { return i == 0 ? data.blurBuffer : i == 1 ? data.maxBuffer : data.minBuffer; }
};

size_t Frees() {
    size_t n = 0;
    for (size_t i = 0; i < block_recorder::EventCount(); ++i) {
        const BlockEvent e = block_recorder::EventAt(i);
        if (e.kind == BlockEvent::Free) {
            EXPECT_TRUE(e.known) << "released a block that was not held";
            ++n;
        }
    }
    return n;
}

TEST(Callbacks, RestartWithoutEndWhileEachAllocationFailsInTurn) {
    const FilterDefinition& d = Definition();
    for (unsigned failing = 1; failing <= 3; ++failing) {
        SCOPED_TRACE(testing::Message() << "allocation " << failing << " of the restart fails");
        block_recorder::Reset();
        Instance s(16, 8, 64);
        ASSERT_EQ(d.paramProc(&s.activation), 0);
        ASSERT_EQ(d.startProc(&s.activation), 0);
        const std::vector<void*> old = {s.data.blurBuffer, s.data.maxBuffer, s.data.minBuffer};

        // The host starts again with no end in between, a little larger.
        block_recorder::Reset();
        s.destination.height = 10;
        block_recorder::FailAllocation(failing);
        EXPECT_EQ(d.startProc(&s.activation), 1);
        EXPECT_EQ(Frees(), 3u);
        for (size_t i = 0; i < 3 && i < block_recorder::EventCount(); ++i) {
            EXPECT_EQ(block_recorder::EventAt(i).kind, BlockEvent::Free) << "the old blocks go first";
        }
        for (int i = 0; i < 3; ++i) {
            for (void* gone : old) EXPECT_NE(s.Field(i), gone) << "field " << i << " points at a released block";
            if (unsigned(i) + 1 < failing) {
                EXPECT_NE(s.Field(i), nullptr) << "field " << i;
            } else {
                EXPECT_EQ(s.Field(i), nullptr) << "field " << i;
            }
        }
        EXPECT_EQ(block_recorder::HeldBlocks(), failing - 1);

        block_recorder::Reset();
        EXPECT_EQ(d.endProc(&s.activation), 0);
        EXPECT_EQ(Frees(), failing - 1);
        EXPECT_EQ(d.endProc(&s.activation), 0);
        EXPECT_EQ(Frees(), failing - 1) << "a second end released something";
        for (int i = 0; i < 3; ++i) EXPECT_EQ(s.Field(i), nullptr);
        EXPECT_EQ(block_recorder::HeldBlocks(), 0u);
    }
}

// Blocks of exactly pitch x height bytes, a frame whose last row ends at the
// end of its storage: any access past either is a sanitizer finding.
TEST(Callbacks, StreamOnBlocksOfExactlyTheFrameSize) {
    const FilterDefinition& d = Definition();
    struct Geometry {
        uint32_t width, height;
        int32_t pitch;
    } geometries[] = {{1, 1, 4}, {1, 9, 4}, {33, 1, 132}, {17, 5, 69}, {65, 3, 300}};
    for (const Geometry& g : geometries) {
        SCOPED_TRACE(testing::Message() << g.width << "x" << g.height << " pitch " << g.pitch);
        block_recorder::Reset();
        Instance s(g.width, g.height, g.pitch);
        // Pixels end at the last row's last pixel, as a host may lay them out.
        const size_t used = size_t(g.pitch) * (g.height - 1) + 4 * size_t(g.width);
        std::vector<uint8_t> frame(used);
        // Low contrast with a few sharp bytes: replaced, mixed and kept pixels.
        for (size_t i = 0; i < used; ++i) frame[i] = uint8_t(i % 29 == 0 ? 250 : 100 + i % 7);
        const std::vector<uint8_t> input = frame;
        s.source.pixelData = s.destination.pixelData = frame.data();
        ASSERT_EQ(d.configProc(&s.activation), 0);
        ASSERT_EQ(d.paramProc(&s.activation), 0);
        ASSERT_EQ(d.startProc(&s.activation), 0);
        ASSERT_EQ(block_recorder::EventCount(), 3u);
        EXPECT_EQ(block_recorder::EventAt(0).size, size_t(g.pitch) * g.height);

        std::vector<uint8_t> expected(size_t(g.pitch) * g.height);
        std::memcpy(expected.data(), frame.data(), used);
        // The reference's buffers start as the recorder's new blocks do.
        std::vector<uint8_t> blur(expected.size(), kRecordedBlockFill), max(blur), min(blur);
        for (int run = 0; run < 2; ++run) {
            ReduceNoisePortable(
                FrameView{expected.data(), g.width, g.height, g.pitch},
                NoiseReducerInstance{blur.data(), max.data(), min.data(), s.data.lowThreshold, s.data.highThreshold});
            EXPECT_EQ(d.runProc(&s.activation), 0);
            for (size_t y = 0; y < g.height; ++y) {
                EXPECT_EQ(std::memcmp(frame.data() + y * size_t(g.pitch), expected.data() + y * size_t(g.pitch),
                                      used - (g.height - 1) * size_t(g.pitch)),
                          0)
                    << "row " << y << ", run " << run;
            }
        }
        if (g.width * g.height > 1) {
            EXPECT_NE(frame, input) << "the runs changed nothing: the case proves nothing";
        }
        EXPECT_EQ(d.endProc(&s.activation), 0);
        EXPECT_EQ(block_recorder::HeldBlocks(), 0u);
    }
}

}  // namespace
