#pragma once
// The soak's random numbers: splitmix64, the same sequence on every machine
// and library (the standard distributions are not), so a seed replays the
// same operations and the same cut points everywhere.

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace zk::soak {

class Random {
  public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}

    std::uint64_t Next() {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // A number in [0, bound); 0 when bound is 0.
    std::uint64_t Below(std::uint64_t bound) { return bound == 0 ? 0 : Next() % bound; }
    // A number in [low, high].
    std::uint64_t Between(std::uint64_t low, std::uint64_t high) {
        return low + Below(high - low + 1);
    }
    bool Chance(unsigned percent) { return Below(100) < percent; }
    // An index chosen by weight.
    std::size_t Weighted(const std::vector<unsigned>& weights) {
        std::uint64_t total = 0;
        for (const unsigned w : weights) {
            total += w;
        }
        std::uint64_t pick = Below(total);
        for (std::size_t k = 0; k < weights.size(); ++k) {
            if (pick < weights[k]) {
                return k;
            }
            pick -= weights[k];
        }
        return weights.size() - 1;
    }

  private:
    std::uint64_t m_state;
};

// A seed for one stream of a run: the run's seed mixed with the stream's names.
inline std::uint64_t SubSeed(std::uint64_t seed, std::initializer_list<std::uint64_t> names) {
    Random mix(seed);
    std::uint64_t value = mix.Next();
    for (const std::uint64_t name : names) {
        Random step(value ^ (name * 0xD6E8FEB86659FD93ULL));
        value = step.Next();
    }
    return value;
}

}  // namespace zk::soak
