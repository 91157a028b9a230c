// A device removed while connected, waited for and opened again: the component closes its side
// of the device at the first failed wait, so that the node can go and come back, keeps its
// settings and its connected state, and watches the device's folders (inotify, on the main
// thread's event loop: no thread, no timer). Each change there looks whether the same device
// stands for the port again; only then is it opened, as every open is (DTR and RTS off at
// once), without a box.
#include <QPointer>

#include "comport.h"
#include "comtxthread.h"
#include "deviceidentity.h"
#include "lineconfig.h"
#include "lintrex_p.h"
#include "portnames.h"

namespace kelmora {

void TLintrexPrivate::beginwait() {
  if (waiting() || !Fconnect)
    return;
  // The threads end and the port closes: the close's steps without its box or its state.
  endthreads().reset();
  hcom.reset();
  awaiting = true;
  seengone = false;
  const std::string comname = q->portname().toStdString();
  // A device without an identity cannot be known again: nothing is watched for it.
  if (!identity.empty())
    watch = std::make_unique<TDeviceWatch>(openpath);
  if (watch != nullptr && watch->fd() >= 0) {
    watchnotifier = std::make_unique<QSocketNotifier>(watch->fd(), QSocketNotifier::Read);
    QObject::connect(watchnotifier.get(), &QSocketNotifier::activated, this,
                     [this] { tryreturn(); });
  }
  errorstring = QString::fromStdString(comname + ": device removed, waiting for it");
  const QPointer<TLintrex> alive(q);
  emit q->deviceRemoved();
  // The device may have come back before the watch began.
  if (alive)
    tryreturn();
}

void TLintrexPrivate::tryreturn() {
  if (watch == nullptr)
    return;
  watch->Take();
  const std::string comname = q->portname().toStdString();
  if (identity.empty())
    return;
  const TPortBinding binding = PortBindingOf(*q);
  if (PortIdentity(comname, binding) != identity) {
    seengone = true;
    return;
  }
  // A terminal behind a link is back once the link was replaced: its old number may have gone
  // to another program's terminal at once, so it need never be seen gone.
  if (linkstamp != 0 ? TerminalLinkStamp(DevicePathFor(comname, binding)) == linkstamp : !seengone)
    return;
  // A node udev has just created may still refuse this user (its group and mode come a moment
  // later) or be gone again: the next change in its folder tries again.
  const HCOM opened = OpenComPort(comname, binding);
  if (opened == INVALID_HANDLE_VALUE)
    return;
  hcom = opened;
  q->setcom();
  if (!CheckLine(*hcom, LineOf(*q)).empty()) {
    hcom->Close();
    hcom.reset();
    return;
  }
  SetReceiveEvents(*hcom);
  openpath = DevicePathFor(comname, binding);
  linkstamp = TerminalLinkStamp(openpath);
  endwait();
  errorstring.clear();
  lasterror = TLintrex::NoError;
  startthreads(TLintrex::TrafficDeviceBack);
  emit q->deviceReturned();
}

void TLintrexPrivate::endwait() {
  awaiting = false;
  watchnotifier.reset();
  watch.reset();
}

}  // namespace kelmora

bool TLintrex::reconnect() const {
  return d->reconnect;
}

void TLintrex::setReconnect(bool on) {
  if (d->reconnect == on)
    return;
  d->reconnect = on;
  emit reconnectChanged(on);
}
