/*
 * Lists the port names that currently stand for an existing device and describes each one.
 * availablePorts builds the entries, and the getters read the strings kept in each entry's Data. A
 * default-constructed object has no Data: isNull is then true, the text getters return empty
 * strings and the identifiers are 0.
 */
#include "lintrexportinfo.h"

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "Lintrex.h"
#include "portnames.h"

struct TLintrexPortInfo::Data {
  QString portName;
  TSerialDevice device;
};

namespace {

// "0403" as 0x0403; nothing for anything but one to four hex digits.
std::optional<quint16> UsbId(const std::string& text) {
  bool ok = false;
  const uint value = QString::fromStdString(text).toUInt(&ok, 16);
  // The length limit keeps the value within 16 bits, FFFF at most, so the cast below loses
  // nothing. toUInt also returns 0 when it fails, so `ok` is what tells a failure from a real 0.
  if (!ok || text.empty() || text.size() > 4)
    return std::nullopt;
  return static_cast<quint16>(value);
}

}  // namespace

TLintrexPortInfo::TLintrexPortInfo() = default;
TLintrexPortInfo::TLintrexPortInfo(const TLintrexPortInfo& other) = default;
TLintrexPortInfo& TLintrexPortInfo::operator=(const TLintrexPortInfo& other) = default;
TLintrexPortInfo::~TLintrexPortInfo() = default;

QList<TLintrexPortInfo> TLintrexPortInfo::availablePorts() {
  // Taken once before the loop, so that all names are resolved against the same list of devices.
  const std::vector<TSerialDevice> devices = ListSerialDevices();
  QList<TLintrexPortInfo> ports;
  for (int n = 1; n <= TLintrex::kPortCount; ++n) {
    const std::string name = "COM" + std::to_string(n);
    TSerialDevice device = ComDevice(name, devices);
    // A name set to a path where nothing is (a KELMORA_COM<n> left from an unplugged
    // adapter) stands for no device.
    if (device.path.empty() || access(device.path.c_str(), F_OK) != 0)
      continue;
    TLintrexPortInfo port;
    // Data is const once built, so copies of an entry can share it through the pointer.
    port.d_ = std::make_shared<const Data>(Data{QString::fromStdString(name), std::move(device)});
    ports.append(port);
  }
  return ports;
}

bool TLintrexPortInfo::isNull() const {
  return !d_;
}

QString TLintrexPortInfo::portName() const {
  return d_ ? d_->portName : QString();
}

QString TLintrexPortInfo::systemLocation() const {
  return d_ ? QString::fromStdString(d_->device.path) : QString();
}

QString TLintrexPortInfo::description() const {
  return d_ ? QString::fromStdString(d_->device.description) : QString();
}

QString TLintrexPortInfo::manufacturer() const {
  return d_ ? QString::fromStdString(d_->device.manufacturer) : QString();
}

QString TLintrexPortInfo::serialNumber() const {
  return d_ ? QString::fromStdString(d_->device.serialNumber) : QString();
}

bool TLintrexPortInfo::hasVendorIdentifier() const {
  return d_ && UsbId(d_->device.vendorId);
}

quint16 TLintrexPortInfo::vendorIdentifier() const {
  // 0 stands both for a missing or unreadable identifier and for the text "0000";
  // hasVendorIdentifier tells them apart.
  return d_ ? UsbId(d_->device.vendorId).value_or(0) : 0;
}

bool TLintrexPortInfo::hasProductIdentifier() const {
  return d_ && UsbId(d_->device.productId);
}

quint16 TLintrexPortInfo::productIdentifier() const {
  return d_ ? UsbId(d_->device.productId).value_or(0) : 0;
}
