// Placeholder until the device enumeration lands.
#include "portnames.h"

#include <cstdlib>

// The prefix test is case-sensitive; COM3 reads the variable KELMORA_COM3, and an unset one gives
// an empty path.
std::string DevicePathFor(const std::string& comName) {
  if (comName.rfind("COM", 0) != 0) return {};
  const char* env = std::getenv(("KELMORA_" + comName).c_str());
  return env != nullptr ? std::string(env) : std::string();
}

std::vector<TSerialDevice> ListSerialDevices() {
  return {};
}
