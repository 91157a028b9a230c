// The component's promises drawn over random trials on one driver, in one run of the guest
// program: every accepted byte arrives in order (a prefix where a write was reported failed or
// the line stalled or went away), every close is quick in every state of the driver, an open
// echoes nothing and raises no modem line whatever the line was left in, and received bytes
// are exact with breaks between them. The guest prints what each trial saw ("TRIAL ...",
// "FAR ...", "CTRL ..."); the host judges.
#pragma once

#include <cstdint>
#include <string>

class TFarEnd;
class TRecordingOwner;

struct TPropsPlan {
  std::string driver;  // "uart", "ftdi" or "acm": names the trials and their marks
  std::string device;  // the device behind `port`, for `stty` between trials
  int port = 1;        // COM<port>
  uint64_t seed = 1;
  int receives = 8;   // trials of received data with breaks between
  int streams = 50;   // trials of a random stream closed at a random moment
  int idles = 8;      // closes of an idle or receiving line
  int connects = 12;  // opens of a line left in a random state while the far end streams
  int stalls = 0;     // closes of a line whose far end stopped reading
  int unplugs = 0;    // closes of a line pulled out during a write
  int resumes = 0;    // far ends that stop reading and read again while blocks are sent
};

int RunProps(TRecordingOwner& owner, TFarEnd& far, const TPropsPlan& plan);
