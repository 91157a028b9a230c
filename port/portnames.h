// Maps the port names "COM1" to "COM20" to device paths.
#pragma once

#include <string>
#include <vector>

struct TSerialDevice {
  std::string path;          // "/dev/ttyUSB0"
  std::string description;   // "FT232R USB UART", "built-in serial port", or empty
  std::string manufacturer;  // the USB device's maker ("FTDI"), else empty
  std::string serialNumber;  // the USB device's serial number ("A50285BI"), else empty
  std::string vendorId;      // the USB vendor id as four hex digits ("0403"), else empty
  std::string productId;     // the USB product id as four hex digits ("6001"), else empty
  // What stays the same of this adapter across replugs and other adapters coming and going:
  // "serial:A50285BI" (with ":if01" for a second interface of the same chip) where it has a
  // USB serial number, else its /dev/serial/by-id link, else its path.
  std::string id;
};

// "COM<number>" kept for the adapter whose id is `deviceId`; an empty id binds nothing and
// the name means the n-th listed device as always.
struct TPortBinding {
  int number = 0;  // 1 for COM1; 0 binds no name
  std::string deviceId;
};

// The device that `comName` ("COM<n>", n from 1) stands for: the environment variable
// KELMORA_COM<n> where it is set, else the n-th entry of ListSerialDevices(); empty if none.
// Under `binding`, the bound name is the listed device of that id or none (the adapter is not
// plugged in), and the other names share out the rest of the list in its order.
std::string DevicePathFor(const std::string& comName, const TPortBinding& binding = {});

// The serial devices of this system in a stable order: USB and ACM adapters first (by their
// /dev/serial/by-id names), then built-in UARTs with hardware behind them. Never the active
// console, never a placeholder ttyS without hardware.
std::vector<TSerialDevice> ListSerialDevices();

// The device that `comName` stands for, with what `devices` (a ListSerialDevices() result)
// knows of it; a KELMORA_COM<n> path may name a listed device through another name (a by-id
// link). The path is empty when the name stands for no device.
TSerialDevice ComDevice(const std::string& comName, const std::vector<TSerialDevice>& devices,
                        const TPortBinding& binding = {});

// "COM1: bound to serial A50285BI, not plugged in" when `binding` keeps `comName` for an
// adapter that `devices` lacks (and no KELMORA_COM<n> names its device); else empty.
std::string UnpluggedLine(const std::string& comName, const std::vector<TSerialDevice>& devices,
                          const TPortBinding& binding);
