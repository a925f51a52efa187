// SPDX-License-Identifier: GPL-2.0-or-later
// One filter instance as this test host keeps it: the instance-data block,
// with guard bytes behind it, and the activation record that names it.
#pragma once

#include <cstring>

#include "tests/windows/host_records.h"

struct HostInstance {
    static constexpr uint8_t kGuardByte = 0xa5;

    struct Block {
        InstanceRecord record;
        uint8_t guard[16];  // past the 16 bytes the definition asks for
    };

    Block block;
    Slot activation[activation::kSlots];

    // Buffer fields null, thresholds as given; destination and source frame
    // bitmaps as given (the unused-slot marker when null).
    HostInstance(uint8_t low, uint8_t high, Slot* destination = nullptr, Slot* source = nullptr) {
        std::memset(&block, kGuardByte, sizeof block);
        block.record.blurBuffer = block.record.maxBuffer = block.record.minBuffer = nullptr;
        block.record.lowThreshold = low;
        block.record.highThreshold = high;
        for (Slot& s : activation) s = kUnusedSlot;
        activation[activation::kInstanceData] = ToSlot(&block);
        activation[activation::kDestination] = destination ? ToSlot(destination) : kUnusedSlot;
        activation[activation::kSource] = source ? ToSlot(source) : kUnusedSlot;
    }

    InstanceRecord& record() { return block.record; }

    bool GuardIntact() const {
        for (uint8_t b : block.guard) {
            if (b != kGuardByte) return false;
        }
        return true;
    }
};
