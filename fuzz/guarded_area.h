// SPDX-License-Identifier: GPL-2.0-or-later
// A frame-shaped area (the frame or one work buffer) inside guard zones.
// Everything the core may not touch, the zones before and after the area and
// the padding at the end of every row, holds a known pattern; under
// AddressSanitizer it is also poisoned while the core runs, so a stray read
// is caught at once, not only a stray write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NOISE_REDUCER_HAVE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define NOISE_REDUCER_HAVE_ASAN 1
#endif
#ifdef NOISE_REDUCER_HAVE_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace fuzzcheck {

constexpr size_t kGuard = 64;

inline uint8_t GuardByte(size_t i) { return static_cast<uint8_t>(0x5A ^ (i * 31)); }

class GuardedArea {
public:
    GuardedArea(uint32_t width, uint32_t height, int32_t pitch)
        : width_(width), height_(height), pitch_(size_t(pitch)), store_(kGuard + size_t(pitch) * height + kGuard) {
        for (size_t i = 0; i < store_.size(); ++i) store_[i] = GuardByte(i);
    }
    GuardedArea(const GuardedArea& other)
        : width_(other.width_), height_(other.height_), pitch_(other.pitch_), store_(other.store_) {}
    GuardedArea& operator=(const GuardedArea& other) {
        store_ = other.store_;
        return *this;
    }
    ~GuardedArea() { Unpoison(); }

    uint8_t* Base() { return store_.data() + kGuard; }
    uint8_t* Pixel(uint32_t x, uint32_t y) { return Base() + y * pitch_ + 4 * size_t(x); }
    size_t RowBytes() const { return 4 * size_t(width_); }

    // Poisons the guard zones and every row's padding.
    void Poison() {
#ifdef NOISE_REDUCER_HAVE_ASAN
        ASAN_POISON_MEMORY_REGION(store_.data(), kGuard);
        for (uint32_t y = 0; y < height_; ++y) {
            uint8_t* pad = Base() + y * pitch_ + RowBytes();
            if (pitch_ > RowBytes()) ASAN_POISON_MEMORY_REGION(pad, pitch_ - RowBytes());
        }
        ASAN_POISON_MEMORY_REGION(Base() + pitch_ * height_, kGuard);
        poisoned_ = true;
#endif
    }
    void Unpoison() {
#ifdef NOISE_REDUCER_HAVE_ASAN
        if (poisoned_) ASAN_UNPOISON_MEMORY_REGION(store_.data(), store_.size());
        poisoned_ = false;
#endif
    }

    // Empty when both areas hold the same bytes, guards included; otherwise
    // where the first difference lies.
    std::string FirstDifference(const GuardedArea& other) const {
        if (store_ == other.store_) return std::string();
        for (size_t i = 0; i < store_.size(); ++i) {
            if (store_[i] == other.store_[i]) continue;
            return Describe(i) + " is " + std::to_string(store_[i]) + ", expected " + std::to_string(other.store_[i]);
        }
        return std::string();
    }

    // Like FirstDifference, but only channels 0 to 2 of the pixels count.
    std::string FirstChannelDifference(const GuardedArea& other) const {
        for (uint32_t y = 0; y < height_; ++y) {
            for (size_t b = 0; b < RowBytes(); ++b) {
                if (b % 4 == 3) continue;
                const size_t i = kGuard + y * pitch_ + b;
                if (store_[i] == other.store_[i]) continue;
                return Describe(i) + " is " + std::to_string(store_[i]) + ", expected " +
                       std::to_string(other.store_[i]);
            }
        }
        return std::string();
    }

    // Empty when the guards and the padding still hold their pattern.
    std::string GuardDamage() const {
        std::string damage = RangeDamage(0, kGuard);
        for (uint32_t y = 0; y < height_ && damage.empty(); ++y) {
            damage = RangeDamage(kGuard + y * pitch_ + RowBytes(), kGuard + (y + 1) * pitch_);
        }
        if (damage.empty()) damage = RangeDamage(kGuard + pitch_ * height_, store_.size());
        return damage;
    }

private:
    std::string RangeDamage(size_t begin, size_t end) const {
        for (size_t i = begin; i < end; ++i) {
            if (store_[i] != GuardByte(i)) return Describe(i) + " was written";
        }
        return std::string();
    }

    std::string Describe(size_t i) const {
        if (i < kGuard) return "guard byte " + std::to_string(kGuard - i) + " before the area";
        const size_t off = i - kGuard;
        if (off >= pitch_ * height_) return "guard byte " + std::to_string(off - pitch_ * height_) + " after the area";
        const size_t y = off / pitch_, b = off % pitch_;
        if (b >= RowBytes()) return "padding byte " + std::to_string(b - RowBytes()) + " of row " + std::to_string(y);
        return "pixel (" + std::to_string(b / 4) + ", " + std::to_string(y) + ") byte " + std::to_string(b % 4);
    }

    uint32_t width_, height_;
    size_t pitch_;
    std::vector<uint8_t> store_;
    [[maybe_unused]] bool poisoned_ = false;  // read only under AddressSanitizer
};

}  // namespace fuzzcheck
