// What makes a port's device the same device when it comes back after an unplug: for a USB
// adapter its vendor, product and serial number, or where it has no serial number its
// /dev/serial/by-id name, or without udev its vendor, product and USB port; for anything else
// its path naming a character device again. A
// look-alike (another adapter of the same kind, another device under the same name) has
// another identity, so the component never reconnects to it. A pseudo-terminal named by its
// own /dev/pts number has none: that number goes to the next terminal opened anywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "portnames.h"

// The identity of the device that `comName` ("COM1".."COM20") stands for now (under `binding`,
// portnames.h); empty when no
// character device stands for it. Tests replace it with SetIdentityProbe.
std::string PortIdentity(const std::string& comName, const TPortBinding& binding = {});

// The identity of the device at `path`, from what sysfs and /dev/serial/by-id say of it.
std::string DeviceIdentity(const std::string& path);

// For a link to a pseudo-terminal's slave, the link itself (its inode): the terminal behind a
// link that was not replaced since is no longer the one it named, since its number may have gone
// to another program's terminal; a device that comes back puts a new link in place. 0 for
// anything else.
uint64_t TerminalLinkStamp(const std::string& path);

using TIdentityProbe = std::function<std::string(const std::string& comName)>;
// Replaces PortIdentity's look; null restores the real one. Returns the previous.
TIdentityProbe SetIdentityProbe(TIdentityProbe probe);
