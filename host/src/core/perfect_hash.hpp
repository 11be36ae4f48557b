// The hash shared by the build-time table generator and the run-time lookup.
// Both sides must compute exactly the same values, so it lives in one place.
#pragma once

#include <cstdint>
#include <string_view>

namespace velnor {

// FNV-1a over the key, started from a seed so that the generator can try
// several functions per bucket.
[[nodiscard]] constexpr std::uint32_t seeded_hash(std::string_view key, std::uint32_t seed) noexcept
{
    std::uint32_t h = 2166136261U ^ (seed * 0x9E3779B9U);
    for (const char c : key) {
        h ^= static_cast<std::uint8_t>(c);
        h *= 16777619U;
    }
    // A final mix so that low bits depend on every input byte.
    h ^= h >> 15;
    h *= 0x2C1B3C6DU;
    h ^= h >> 12;
    return h;
}

// Two-level lookup: the key picks a bucket with seed 0, the bucket's seed
// picks the slot.
[[nodiscard]] constexpr std::uint32_t perfect_slot(std::string_view key, const std::uint32_t* seeds,
                                                   std::uint32_t bucket_count,
                                                   std::uint32_t slot_count) noexcept
{
    const std::uint32_t bucket = seeded_hash(key, 0) % bucket_count;
    return seeded_hash(key, seeds[bucket]) % slot_count;
}

} // namespace velnor
