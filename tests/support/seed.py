"""The seed of a test's random trials, as seed.h gives the C++ tests theirs: KELMORA_SEED when it
is set, else a fresh one; printed, so that a failing run can be replayed."""
import os
import random


def trial_seed():
    seed = int(os.environ.get("KELMORA_SEED") or random.SystemRandom().randrange(2 ** 32))
    print("seed %d (KELMORA_SEED=%d replays it)" % (seed, seed), flush=True)
    return seed
