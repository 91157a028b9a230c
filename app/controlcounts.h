// How many buttons the window carries and how many configuration values they have. Buttons and
// edits are numbered from 1: an array indexed by number has one element more, element 0 unused.
#pragma once

inline constexpr int kPushButtonCount = 20;
inline constexpr int kToggleButtonCount = 30;
// A caption and a command for each push button, and for each state of each toggle button: one
// settings edit and one line of "config.txt" each.
inline constexpr int kConfigValueCount = 2 * kPushButtonCount + 4 * kToggleButtonCount;
static_assert(kConfigValueCount == 160);
