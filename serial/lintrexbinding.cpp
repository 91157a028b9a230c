// The deviceid property: which adapter the component's port name stands for.
#include "Lintrex.h"
#include "comerror.h"
#include "lintrex_p.h"

QString TLintrex::deviceid() const {
  return d->Fdeviceid;
}

void TLintrex::setDeviceid(const QString& id) {
  // Setting the same id again emits nothing. The new id is stored before the signal, so a slot
  // that calls deviceid() already reads it.
  if (d->Fdeviceid == id)
    return;
  d->Fdeviceid = id;
  emit deviceidChanged(id);
}

namespace kelmora {

TPortBinding PortBindingOf(const TLintrex& component) {
  const TLintrexPrivate& d = TLintrexPrivate::of(component);
  return {static_cast<int>(d.Fport) + 1, d.Fdeviceid.toStdString()};
}

std::string OpenFailureLineOf(const std::string& comName, const TPortBinding& binding, int error) {
  // An unplugged adapter is looked for first; the words for `error` are used only when that gives
  // no line.
  const std::string unplugged = UnpluggedLine(comName, ListSerialDevices(), binding);
  if (!unplugged.empty())
    return unplugged;
  return OpenFailureLine(comName, DevicePathFor(comName, binding), error);
}

}  // namespace kelmora
