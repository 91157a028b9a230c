// The device scan behind portnames.h with its roots made explicit, so that it can run on a copy
// of /dev and /sys laid out in a temporary directory.
#pragma once

#include <string>
#include <vector>

#include "portnames.h"

struct TDeviceRoots {
  std::string dev = "/dev";
  std::string sys = "/sys";
};

// ListSerialDevices() over `roots`; the paths it returns lie under roots.dev.
std::vector<TSerialDevice> ListSerialDevicesIn(const TDeviceRoots& roots);

// DevicePathFor() with the list taken from `roots`.
std::string DevicePathIn(const std::string& comName, const TDeviceRoots& roots,
                         const TPortBinding& binding = {});
