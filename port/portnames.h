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
};

// The device that `comName` ("COM<n>", n from 1) stands for: the environment variable
// KELMORA_COM<n> where it is set, else the n-th entry of ListSerialDevices(); empty if none.
std::string DevicePathFor(const std::string& comName);

// The serial devices of this system in a stable order: USB and ACM adapters first (by their
// /dev/serial/by-id names), then built-in UARTs with hardware behind them. Never the active
// console, never a placeholder ttyS without hardware.
std::vector<TSerialDevice> ListSerialDevices();

// The device that `comName` stands for, with what `devices` (a ListSerialDevices() result)
// knows of it; a KELMORA_COM<n> path may name a listed device through another name (a by-id
// link). The path is empty when the name stands for no device.
TSerialDevice ComDevice(const std::string& comName, const std::vector<TSerialDevice>& devices);
