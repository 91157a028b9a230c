// The binding trials of the rig's guest: two FTDI adapters with their own serial numbers,
// unplugged and plugged back in random orders, with a port name bound to one of them.
#pragma once

#include <QWidget>
#include <cstdint>

// Runs trials from `seed` until `trials` are done or `budgetMs` is spent; prints one
// "TRIAL <n> ..." line each and "RESULT trials <count>".
int RunBindingTrials(QWidget& owner, uint64_t seed, int trials, int budgetMs);
