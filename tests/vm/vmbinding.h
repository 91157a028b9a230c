// The binding trials of the rig's guest: two FTDI adapters with their own serial numbers,
// unplugged and plugged back in random orders, with a port name bound to one of them: opened
// afresh after each swap, then one connection kept open through the swaps.
#pragma once

#include <QWidget>
#include <cstdint>

// Runs trials from `seed` until `trials` are done or `budgetMs` is spent; prints one
// "TRIAL <n> ..." line each and "RESULT trials <count>", then the same for the connection kept
// open ("TRIAL r<n> ...", "RESULT reconnect_trials <count>"), each phase within half the budget.
int RunBindingTrials(QWidget& owner, uint64_t seed, int trials, int budgetMs);

// The CDC-ACM line bound by its path, connected once; `trials` times its gadget is taken out
// and put back: "TRIAL acm<n> ..." with the removal, the return and its time from the node
// appearing, the gadget's bytes of each trial as "FAR acm<n> hex".
int RunAcmReturnTrials(QWidget& owner, int trials);
