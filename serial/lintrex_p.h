// TLintrexPrivate: the state of a TLintrex, kept out of the public header so that a new field
// never changes the public class's layout. Tests reach the ring through it; programs cannot.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>

#include "Lintrex.h"
#include "comport.h"
#include "devicewatch.h"
#include "portnames.h"

class QWidget;
class TlintrexTxthread;
struct TLineValues;

namespace kelmora {

class TLintrexPrivate : public QObject {
 public:
  TLintrexPrivate(TLintrex* component, QWidget* owner);
  ~TLintrexPrivate() override;

  static TLintrexPrivate& of(TLintrex& component) { return *component.d; }
  static const TLintrexPrivate& of(const TLintrex& component) { return *component.d; }

  // Shows a box of the component unless the program turned them off; `informative` goes
  // beneath its text.
  void box(const QString& text, const QString& caption, const QString& informative = {}) const;
  // A failed open: the cause goes to standard error and errorString, the box keeps its text.
  void refuseopen(const QString& name, const std::string& cause, TLintrex::LintrexError error);
  // How often feedwrites looks at a taken slot again.
  static constexpr int kFeedIntervalMs = 2;
  // Emits connectedChanged when `Fconnect` differs from what was last reported.
  void reportconnected();
  // Emits the signals of one WM_COMNOTIFY on its way to the owner window, which still gets it.
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Without an owner window the threads post to this object: the same signals from here.
  bool event(QEvent* event) override;
  // Where the threads post: the owner window, else this object.
  QObject* notifytarget();
  // The signals of one notification of this component's threads.
  void emitsignals(const QEvent& event);
  // Hands what write() queued to the transmit thread while its slot is free; while bytes are
  // left, looks again on a short timer (the slot frees without a notification when feedback
  // is off).
  void feedwrites();
  // Drops what write() queued and its timer: the close and the destructor.
  void dropwrites();
  void timerEvent(QTimerEvent* event) override;
  // Keeps `error` and emits errorOccurred.
  void fail(TLintrex::LintrexError error);
  // Main thread: the traffic tap points at this object while it is connected and someone
  // listens to traffic(), else at nothing (when this object held it).
  void settap(bool listening);
  // Main thread: an event of the line, posted, so that it comes after the tapped blocks
  // already posted.
  void tapevent(TLintrex::TrafficKind kind, unsigned int value = 0);
  // The taps of one notification of this connection.
  void tapnotify(int code, unsigned int value);
  // Ends the running threads and closes the port, the close's own steps without its box; the
  // port handle is left for the caller, and so is the transmit thread's object (the close
  // deletes it after its box). Safe while waiting for a removed device (no threads, no port).
  std::unique_ptr<TlintrexTxthread> endthreads();
  // Starts the threads on the open port `hcom` as a new connection, tapping `tapped` first.
  void startthreads(TLintrex::TrafficKind tapped);
  // The device of this connection went away: closes this side of it and waits for it to come
  // back (deviceRemoved()).
  void beginwait();
  // Something changed in a watched folder: opens the device again if it is the same one.
  void tryreturn();
  // Drops the watch: the device came back, or the close.
  void endwait();
  bool waiting() const { return awaiting; }

  TLintrex* const q;
  bool Fconnect = false;
  HCOM hcom;
  TLintrex::Enum_lx_baudrate Fbaudrate = TLintrex::BR2400;
  TLintrex::Enum_lx_bytesize Fbytesize = TLintrex::FOUR;
  TLintrex::Enum_lx_parity Fparity = TLintrex::EVEN;
  TLintrex::Enum_lx_stopbits Fstopbits = TLintrex::ONEBIT;
  TLintrex::Enum_lx_port Fport = TLintrex::COM1;
  int Fcustombaud = 0;
  // The adapter Fport is bound to, "" for none (deviceid()).
  QString Fdeviceid;
  // The line of the open connection as linestatus() shows it.
  QString openline;
  QWidget* hwndowner = nullptr;
  int32_t readpos = 0;
  int32_t writepos = 0;
  std::unique_ptr<unsigned char[]> rxbuf;

  bool messageboxes = true;
  QString errorstring;
  bool reportedconnect = false;
  // The transmit thread's last failure when this component's connection ended, for the
  // notifications of that connection still queued then.
  uint64_t closedfailure = 0;
  // The serial number of this component's last connection (0: none yet). Notifications of
  // another connection give no signal.
  uint64_t connection = 0;
  // Whether this connection reported its device removed (the waits fail until the close).
  bool removedreported = false;
  // What write() accepted and the transmit thread has not taken yet, oldest first.
  QByteArray writequeue;
  int feedtimer = 0;
  TLintrex::LintrexError lasterror = TLintrex::NoError;
  bool reconnect = true;
  // The identity of the device of this connection (PortIdentity), taken at the open.
  std::string identity;
  // The path the connection opened; its folders are watched while it is away (the bound name
  // stands for nothing then).
  std::string openpath;
  // TerminalLinkStamp of the device's path at the open: a link to a terminal that is still the
  // same link after the removal names another program's terminal now.
  uint64_t linkstamp = 0;
  // Whether the waiter has seen the device gone since the removal: only a device that went
  // comes back (a line that hung up while its node stays is not opened again and again).
  bool seengone = false;
  // Whether a removed device is waited for.
  bool awaiting = false;
  // While a removed device that can be known again is waited for: the watch of its folders and its
  // notifier on the main thread's event loop, which wakes only when they change.
  std::unique_ptr<TDeviceWatch> watch;
  std::unique_ptr<QSocketNotifier> watchnotifier;
};

// The component whose threads post the notifications now queued: the one that started the
// running threads, or the last one that did. Main thread only.
extern TLintrex* notifyingcomponent;

// The line values of the component's settings.
TLineValues LineOf(const TLintrex& component);

// The words for a failed write: its TXSTATUS_* value and the errno it left (0 if none).
QString TxFailureText(unsigned int status, int error);

// The ring, for tests: storage, index of the last byte consumed, of the last byte stored.
inline unsigned char* ringbuffer(TLintrex& component) {
  return TLintrexPrivate::of(component).rxbuf.get();
}
inline int32_t& ringreadpos(TLintrex& component) {
  return TLintrexPrivate::of(component).readpos;
}
inline int32_t& ringwritepos(TLintrex& component) {
  return TLintrexPrivate::of(component).writepos;
}

// The binding the port layer resolves `component`'s port name under (lintrexbinding.cpp).
TPortBinding PortBindingOf(const TLintrex& component);
// Why "COMn" under `binding` did not open with `error`: the bound adapter not plugged in, or
// the device and the error's words.
std::string OpenFailureLineOf(const std::string& comName, const TPortBinding& binding, int error);

}  // namespace kelmora
