// The seed of a run of random trials, printed so that a failing run can be replayed:
// KELMORA_SEED where it is set, else a fresh one.
#pragma once

#include <QtGlobal>
#include <cstdio>
#include <random>

inline unsigned TestSeed() {
  const unsigned seed = qEnvironmentVariableIsSet("KELMORA_SEED")
                            ? qEnvironmentVariableIntValue("KELMORA_SEED")
                            : std::random_device{}();
  std::printf("seed %u (KELMORA_SEED=%u replays it)\n", seed, seed);
  return seed;
}
