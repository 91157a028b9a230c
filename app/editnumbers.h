// Which settings edit holds which value: the edits are numbered Edit1 to Edit160, and the
// caption edit of a button is one above its command edit.
#pragma once

#include "controlcounts.h"

// Push button i (1 to 20): caption Edit(2i), command Edit(2i - 1).
constexpr int PushCaptionEdit(int i) {
  return 2 * i;
}
// Toggle button j (1 to 30): up caption Edit(40 + 2j), Edit(60 + 2j) or Edit(80 + 2j) for j in
// 1 to 10, 11 to 20 and 21 to 30; the down caption lies 20 above the up caption. Each group of
// ten toggle buttons has an "Up" box and then a "Down" box of ten rows, two edits a row, after
// the push buttons' edits.
constexpr int kEditsPerBox = 20;
constexpr int UpCaptionEdit(int j) {
  return PushCaptionEdit(kPushButtonCount) + kEditsPerBox * ((j - 1) / 10) + 2 * j;
}
constexpr int DownCaptionEdit(int j) {
  return UpCaptionEdit(j) + kEditsPerBox;
}
constexpr int CommandEdit(int captionEdit) {
  return captionEdit - 1;
}
// The last toggle button's down caption is the last edit.
static_assert(DownCaptionEdit(kToggleButtonCount) == kConfigValueCount);
