/*
 * Swaps the port opener for one that hands out fake ports, and puts the previous opener back on
 * destruction.
 */
#include "fakeconnect.h"

TFakeOpener::TFakeOpener() : port(std::make_shared<TFakePort>()) {
  previous_ = SetPortOpener([this](const std::string& name) -> HCOM {
    names.push_back(name);
    if (fail_)
      return INVALID_HANDLE_VALUE;
    auto current = port;
    opened.push_back(current);
    port = std::make_shared<TFakePort>();
    return current;
  });
}

TFakeOpener::~TFakeOpener() {
  SetPortOpener(previous_);
}
