// Connects a component to a scripted port instead of a device, for the life of this object.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "comport.h"
#include "fakeport.h"

class TFakeOpener {
 public:
  TFakeOpener();  // every open succeeds with `port`, a fresh one per open
  ~TFakeOpener();
  void FailOpens(bool fail) { fail_ = fail; }

  std::shared_ptr<TFakePort> port;  // the port the next open returns
  std::vector<std::string> names;   // every name asked for
  std::vector<std::shared_ptr<TFakePort>> opened;

 private:
  TPortOpener previous_;
  bool fail_ = false;
};
