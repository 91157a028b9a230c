/// @file lintrexportinfo.h
/// The serial ports of this system as TLintrex names them: for each port name ("COM1" to
/// "COM20") that stands for a device, its path and what the system knows of the device behind
/// it, the way QSerialPortInfo describes a port to Qt Serial Port's users.
#pragma once

#include <QList>
#include <QString>
#include <memory>

#include "lintrexexport.h"

/// One port name and the device behind it. Copies share their data.
class KELMORA_LINTREX_EXPORT TLintrexPortInfo {
 public:
  /// A null port: no name, no device.
  TLintrexPortInfo();
  /// Copies `other`.
  TLintrexPortInfo(const TLintrexPortInfo& other);
  /// Makes this a copy of `other`.
  TLintrexPortInfo& operator=(const TLintrexPortInfo& other);
  /// Destroys the port.
  ~TLintrexPortInfo();

  /// The ports that stand for a device now, in the order of their names ("COM1" first): the
  /// device that KELMORA_COM<n> names, else the n-th serial device of the system (USB and ACM
  /// adapters by their /dev/serial/by-id names, then built-in UARTs with hardware behind them).
  /// A name whose path leads nowhere is left out. Read afresh at each call.
  static QList<TLintrexPortInfo> availablePorts();

  /// Whether this port is null (made by the default constructor).
  bool isNull() const;
  /// The port name as TLintrex::setPort takes it: "COM1" to "COM20".
  QString portName() const;
  /// The device's path: "/dev/ttyUSB0", or a /dev/serial/by-id link that KELMORA_COM<n> names.
  QString systemLocation() const;
  /// The USB product name ("FT232R USB UART"), "built-in serial port", or empty.
  QString description() const;
  /// The USB device's maker ("FTDI"), or empty.
  QString manufacturer() const;
  /// The USB device's serial number ("A50285BI"), or empty.
  QString serialNumber() const;
  /// Whether the device is on USB and its vendor id is known.
  bool hasVendorIdentifier() const;
  /// The USB vendor id (0x0403), or 0.
  quint16 vendorIdentifier() const;
  /// Whether the device is on USB and its product id is known.
  bool hasProductIdentifier() const;
  /// The USB product id (0x6001), or 0.
  quint16 productIdentifier() const;

 private:
  struct Data;
  std::shared_ptr<const Data> d_;
};
