// The seed of a random trial: KELMORA_SEED's, else a fresh one; printed either way, so a
// failing run can be replayed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>

inline uint64_t Seed(const char* what) {
  uint64_t seed = std::random_device{}();
  if (const char* named = std::getenv("KELMORA_SEED"))
    seed = std::strtoull(named, nullptr, 0);
  std::printf("%s: seed %llu (KELMORA_SEED=%llu replays it)\n", what,
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
  return seed;
}

// The seed of a test's random trials as the 32 bits std::mt19937 takes. KELMORA_SEED is read
// whole, so a printed seed above INT_MAX replays too.
inline unsigned TestSeed() {
  return static_cast<unsigned>(Seed("random trials"));
}
