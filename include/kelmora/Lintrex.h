/// @file Lintrex.h
/// TLintrex: the non-visual serial port component of Kelmora.
///
/// A program creates one TLintrex with its window as owner, sets the five line settings,
/// opens the port with Setconnect(true) and then sends with sendbyte or sendcmd and takes what
/// arrives with readcmd, readbyte or readall. The component names its ports "COM1" to "COM20";
/// each name stands for a device: the one the environment variable `KELMORA_COM<n>` names,
/// else the n-th serial device of the system.
///
/// What a program needs to know
///
/// Threads. Every call of the component, and every access to what it received, belongs on the
/// program's main (GUI) thread. While connected the component runs two worker threads of its
/// own, one that receives and one that sends; neither touches a widget. Both report by posting
/// a WM_COMNOTIFY event (TComNotifyEvent, lintrexnotify.h) with a code and a value to the
/// owner window, which its event loop delivers later. Every signal of this class is emitted on
/// the main thread from those events, once per event, just before the owner window gets the
/// event itself (see the signals below for which code gives which signal).
///
/// One component at a time. The worker threads are shared by the whole process, so only one
/// component per process is connected at a time: a second Setconnect(true) fails as a failed
/// open does.
///
/// Sending. sendbyte and sendcmd (a block of 1 to kSendBlockSize bytes) hand the block to the
/// transmit thread and return true once it has taken it, before it is written; a block still in
/// flight makes them wait until it is written. The thread waits at most 1000 ms for each write
/// and reports it as NOTIFY_TXCOUNT (bytesWritten()) and, for a write that ended at once or
/// failed, NOTIFY_TXSTATUS (writeFailed() when it failed; txerror() says why). Every block that
/// was taken is written, also when the port is closed right after.
///
/// Receiving. What arrives is appended to a ring of kRingSize bytes that holds the newest
/// kRingSize - 1 unread ones; each stored block posts NOTIFY_RXDATA (readyRead()). A full ring
/// drops the oldest unread bytes and reports NOTIFY_RXFAULT with RXFAULT_RING_OVERFLOW. Breaks,
/// line errors and read failures arrive as NOTIFY_COMEVENT, NOTIFY_COMERROR and
/// NOTIFY_RXFAULT (lineFault()).
///
/// Opening and closing. Setconnect(true) opens the device (a device that another program holds
/// is refused without being opened), turns DTR and RTS off, configures the line, shows the
/// box "Connected" and starts the threads. It reads the line back: a rate or character size
/// the driver does not take refuses the open rather than running at another setting. A
/// refused open shows "Can't open port" with its cause beneath, prints the cause on standard
/// error and keeps it in errorString(). Setconnect(false), also run by the
/// destructor, writes what was taken, lets the line send what the driver holds (a stalled line
/// is flushed), puts back the settings the device had before the open, closes it and shows
/// "DisConnected". The boxes are modal; messageBoxes turns them off for programs that report
/// on their own. The settings are plain stored values: they reach the line at the next open.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>

#include "kelmoraversion.h"
#include "lintrexexport.h"

class QWidget;

namespace kelmora {
class TLintrexPrivate;
}

/// The serial port component: five line settings, the connection, sending and the receive
/// ring. See the file's description for its threads and notifications.
class KELMORA_LINTREX_EXPORT TLintrex : public QObject {
  Q_OBJECT
  /// Whether the port is open; writing it opens or closes the port (Setconnect).
  Q_PROPERTY(bool connect READ connect WRITE Setconnect NOTIFY connectedChanged)
  /// The baud rate used at the next open.
  Q_PROPERTY(Enum_lx_baudrate baudrate READ baudrate WRITE setBaudrate NOTIFY baudrateChanged)
  /// A rate of its own in bits per second (50 to 4,000,000) used at the next open instead of
  /// baudrate; 0 when a listed rate is chosen.
  Q_PROPERTY(int custombaud READ custombaud WRITE setCustombaud NOTIFY custombaudChanged)
  /// The data bits used at the next open.
  Q_PROPERTY(Enum_lx_bytesize bytesize READ bytesize WRITE setBytesize NOTIFY bytesizeChanged)
  /// The parity used at the next open.
  Q_PROPERTY(Enum_lx_parity parity READ parity WRITE setParity NOTIFY parityChanged)
  /// The stop bits used at the next open.
  Q_PROPERTY(Enum_lx_stopbits stopbits READ stopbits WRITE setStopbits NOTIFY stopbitsChanged)
  /// The port opened at the next open.
  Q_PROPERTY(Enum_lx_port port READ port WRITE setPort NOTIFY portChanged)
  /// Whether the component shows its boxes ("Connected", "DisConnected", "Can't open port").
  Q_PROPERTY(bool messageBoxes READ messageBoxes WRITE setMessageBoxes NOTIFY messageBoxesChanged)
  /// Whether a device removed while connected is waited for and opened again when it comes
  /// back (true by default); see reconnect().
  Q_PROPERTY(bool reconnect READ reconnect WRITE setReconnect NOTIFY reconnectChanged)
  /// The adapter the port's name is kept for, whatever else is plugged in (see deviceid()).
  Q_PROPERTY(QString deviceid READ deviceid WRITE setDeviceid NOTIFY deviceidChanged)

 public:
  /// Baud rates: 2400 to 921600 bits per second (BR115200 and the faster ones came later, so
  /// they follow BR57600). Any other rate goes through custombaud.
  enum Enum_lx_baudrate : int8_t {
    BR2400,
    BR4800,
    BR9600,
    BR19200,
    BR38400,
    BR57600,
    BR115200,
    BR230400,
    BR460800,
    BR921600
  };
  Q_ENUM(Enum_lx_baudrate)
  /// Data bits: 4 to 8 (FIVE, SIX and SEVEN came later, so they follow EIGHT). A Linux line
  /// takes 5 to 8: with FOUR the device keeps the size it had.
  enum Enum_lx_bytesize : int8_t { FOUR, EIGHT, FIVE, SIX, SEVEN };
  Q_ENUM(Enum_lx_bytesize)
  /// Parity: even, mark, none, odd.
  enum Enum_lx_parity : int8_t { EVEN, MARK, NONEP, ODD };
  Q_ENUM(Enum_lx_parity)
  /// Stop bits: 1, 1.5 or 2.
  enum Enum_lx_stopbits : int8_t { ONEBIT, ONE5BITS, TWOBITS };
  Q_ENUM(Enum_lx_stopbits)
  /// Ports. Only COM1 to COM4 are named, yet the property holds any port number from 0 to
  /// kPortCount - 1 (COM1 to COM20).
  enum Enum_lx_port : int8_t { COM1, COM2, COM3, COM4 };
  Q_ENUM(Enum_lx_port)

  /// The ports the component offers: "COM1" to "COM20".
  static constexpr int kPortCount = 20;
  /// The receive ring's bytes; it holds at most kRingSize - 1 unread ones.
  static constexpr int kRingSize = 512;
  /// The driver's receive and transmit queue sizes asked for at the open; a wait that finds
  /// this many bytes or more queued reports RXFAULT_QUEUE_FULL.
  static constexpr int kQueueSize = 1024;
  /// The most bytes the receive thread reads at once: one block handed to the ring.
  static constexpr int kReadBlockSize = 128;
  /// The longest block sendcmd takes.
  static constexpr int kSendBlockSize = 255;
  /// The slowest rate custombaud takes, in bits per second.
  static constexpr int kCustomBaudMin = 50;
  /// The fastest rate custombaud takes, in bits per second.
  static constexpr int kCustomBaudMax = 4000000;
  /// The most bytes write() holds that the transmit thread has not taken yet.
  static constexpr int kWriteQueueSize = 65536;

  /// What went wrong, for a program to switch on (errorOccurred()); the notification codes
  /// and errorString() say the same in the component's own terms.
  enum LintrexError : int8_t {
    NoError,                  ///< nothing has gone wrong
    DeviceNotFoundError,      ///< no device stands for the port (open refused)
    PermissionError,          ///< the device may not be opened by this user (open refused)
    OpenError,                ///< the open was refused for another cause (busy, already open)
    NotOpenError,             ///< a write() while disconnected
    WriteQueueFullError,      ///< write() had no room for the whole of its bytes
    WriteError,               ///< a write failed (writeFailed())
    TimeoutError,             ///< a write did not end within the write limit (writeFailed())
    ResourceError,            ///< the device stopped answering or went away during a write
    UnsupportedSettingError,  ///< a setting the device does not take, or none (open refused)
  };
  Q_ENUM(LintrexError)

  /// What one traffic() report tells: a block of bytes, or an event of the line.
  enum TrafficKind : int8_t {
    TrafficReceived,       ///< bytes read from the port (`bytes`)
    TrafficSent,           ///< bytes one write put on the line (`bytes`)
    TrafficConnected,      ///< the port was opened
    TrafficDisconnected,   ///< the port was closed
    TrafficBreak,          ///< a break was received
    TrafficLineError,      ///< line errors: `value` holds their CE_* flags
    TrafficReceiveFault,   ///< a receive fault other than a failed wait: `value` is RXFAULT_*
    TrafficSendFailed,     ///< a write failed: `value` is its TXSTATUS_*
    TrafficDeviceRemoved,  ///< the device stopped answering waits (unplugged); once a connection
    TrafficDeviceBack,     ///< the device removed came back and was opened again (reconnect)
  };
  Q_ENUM(TrafficKind)

  /// Creates a disconnected component. `Owner` is the window that receives the notifications
  /// and owns the component; it is captured once, here. The settings start at BR2400, FOUR,
  /// EVEN, ONEBIT, COM1.
  explicit TLintrex(QWidget* Owner);
  /// Closes the port if it is open (Setconnect(false), with its box) without emitting any
  /// signal.
  ~TLintrex() override;

  /// QObject::connect stays callable unqualified in subclasses beside the getter below.
  using QObject::connect;
  /// Whether the port is open: true from a successful open until the close begins.
  bool connect() const;
  /// Opens (true) or closes (false) the port; nothing happens when it already is so. A refused
  /// open leaves the component disconnected, with the cause in errorString().
  void Setconnect(bool value);

  /// The baud rate setting.
  Enum_lx_baudrate baudrate() const;
  /// Stores the baud rate for the next open and sets custombaud to 0; a value outside the
  /// enumeration is refused and the old one kept.
  void setBaudrate(Enum_lx_baudrate value);
  /// The rate of its own, 0 when baudrate is used.
  int custombaud() const;
  /// Stores a rate of its own (50 to 4,000,000 bits per second) for the next open, or 0 for
  /// baudrate's; any other value is refused and the old one kept.
  void setCustombaud(int value);
  /// The data bits setting.
  Enum_lx_bytesize bytesize() const;
  /// Stores the data bits for the next open; a value outside the enumeration is refused.
  void setBytesize(Enum_lx_bytesize value);
  /// The parity setting.
  Enum_lx_parity parity() const;
  /// Stores the parity for the next open; a value outside the enumeration is refused.
  void setParity(Enum_lx_parity value);
  /// The stop bits setting.
  Enum_lx_stopbits stopbits() const;
  /// Stores the stop bits for the next open; a value outside the enumeration is refused.
  void setStopbits(Enum_lx_stopbits value);
  /// The port number setting, 0 for COM1 to kPortCount - 1 for COM20.
  Enum_lx_port port() const;
  /// Stores the port for the next open; a value outside 0 to kPortCount - 1 is refused.
  void setPort(Enum_lx_port value);

  /// @brief The adapter that port() stands for; empty: the n-th serial device, as always.
  ///
  /// "serial:A50285BI" (a USB adapter by its serial number, ":if01" added for a later
  /// interface of a chip with several ports), a /dev/serial/by-id link for an adapter without
  /// one, or a path ("/dev/ttyS1"). While it is set, port() opens only that adapter: when it is
  /// not plugged in the open fails with "Can't open port" and says so, and no other adapter
  /// is opened in its place; the other names share out the other devices in their order.
  /// KELMORA_COM<n> still wins. setup() keeps it when its OK leaves the port as it was and
  /// binds the chosen name to the adapter behind it otherwise.
  QString deviceid() const;
  /// Binds port() to the adapter of `id` (empty unbinds) for the next open.
  void setDeviceid(const QString& id);

  /// The port's name: "COM" followed by port + 1.
  QString portname() const;
  /// While connected, the port in use for a person to read: its name, the device and the line
  /// ("COM3 · /dev/ttyUSB0 · 115200 8N1", "COM1 · /dev/ttyS1 · 2400 7E1.5"); empty while
  /// disconnected.
  QString linestatus() const;

  /// Applies the four line settings and the fixed line options to the open port (the open
  /// does this itself).
  void setcom();

  /// Hands one byte to the transmit thread; true once it has taken it (before it is written),
  /// false while disconnected.
  bool sendbyte(unsigned char value);
  /// Hands a block of 1 to kSendBlockSize bytes to the transmit thread; true once it has taken
  /// it. False for another length or while disconnected.
  bool sendcmd(const unsigned char* data, int len);
  /// Queues `data` for the line and returns at once, never waiting for the transmit thread:
  /// the queue hands it to the thread block by block from the main thread's event loop, in
  /// order, and each block reports through bytesWritten() and writeFailed() as sendcmd's do.
  /// Returns the number of bytes accepted: all of `data`, or -1 with nothing accepted while
  /// disconnected (NotOpenError) or when the queue lacks room for all of it
  /// (WriteQueueFullError: at most kWriteQueueSize bytes wait). A close discards the bytes
  /// not yet handed to the thread (bytesToWrite() counts them). Main thread only; do not mix
  /// with sendbyte and sendcmd while bytes wait, or their blocks may come first.
  qint64 write(const QByteArray& data);
  /// The bytes write() accepted that the transmit thread has not taken yet.
  qint64 bytesToWrite() const;
  /// The last error errorOccurred() reported; NoError after a successful open.
  LintrexError error() const;

  /// Whether the transmit thread posts NOTIFY_TXCOUNT and NOTIFY_TXSTATUS (on by default;
  /// only while connected).
  void set_txfeedback(bool on);
  /// Why the last write of this connection that failed (NOTIFY_TXSTATUS other than
  /// TXSTATUS_COMPLETED_AT_ONCE) failed, in words for the user: the system's reason with a
  /// hint ("Input/output error (the device stopped answering or was unplugged)"), or that
  /// nothing was written or the write did not end in time. Empty while this component is not
  /// connected or no write has failed since it connected. A later write that succeeds leaves
  /// it as it is: the notifications say which write went how.
  QString txerror() const;

  /// Why the last open of this component was refused, as printed on standard error (for
  /// example that another program holds the device, that no device stands for the port, or
  /// "COM1: /dev/ttyS1: 230400 baud is not supported by this device (it gave 9600)" when the
  /// driver did not take a rate or character size). The box "Can't open port" shows it
  /// beneath its text.
  /// Empty before any open and after a successful one.
  QString errorString() const;

  /// Takes every unread byte out of the ring into `buffer`, which must hold kRingSize (512)
  /// bytes: up to kRingSize - 1 may be unread. False, with `count` untouched, when there is
  /// none or the component is not connected. Nothing can check the buffer's size here, and a
  /// smaller one is overrun: prefer readall() or readcmd(buffer, capacity, count).
  bool readcmd(unsigned char* buffer, int& count);
  /// The same into a buffer of `capacity` bytes: takes at most that many, the oldest first,
  /// and leaves the rest for the next call.
  bool readcmd(unsigned char* buffer, int capacity, int& count);
  /// Every unread byte; empty when there is none or the component is not connected.
  QByteArray readall();
  /// Takes the oldest unread byte; false when there is none or the component is not
  /// connected.
  bool readbyte(unsigned char& value);
  /// With false, a stored block posts NOTIFY_RXDATA only when it moves the ring's write
  /// position into another quarter of the ring (on by default; only while connected).
  void set_rxfeedback(bool on);

  /// Runs the port settings dialog and stores what is chosen; false while connected or unless
  /// confirmed with OK.
  bool setup();

  /// @brief Whether the component shows its modal boxes (true by default).
  ///
  /// The boxes are "Connected", "DisConnected" and "Can't open port". A program that reports
  /// on its own turns them off and reads connect(), errorString() and the signals instead; the
  /// cause of a refused open still goes to standard error. Without a QApplication no box is
  /// shown whatever this says (see the main page on where boxes block).
  bool messageBoxes() const;
  /// Turns the boxes on or off.
  void setMessageBoxes(bool on);

  /// @brief Whether a device that goes away while connected is waited for (true by default).
  ///
  /// When the device is removed (a USB adapter unplugged, a hang-up, EIO or ENODEV on the
  /// line), the component closes its side of the device at once, so that its node can go and
  /// come back, and emits deviceRemoved(). It stays connected (connect() is true, the settings
  /// and the unread bytes stay) but sends nothing: sendbyte, sendcmd and write() fail with
  /// ResourceError, and errorString() says that the device was removed. When the same device
  /// comes back (for a USB adapter the same vendor, product and serial number, or the same
  /// /dev/serial/by-id name where it has none; for anything else the same path naming a
  /// character device again) after it was seen gone, the component opens it again by itself
  /// with the same settings, without a box, and emits deviceReturned(); another device under
  /// the name is not opened, nor a pseudo-terminal named by its /dev/pts number.
  /// The wait costs no processor time: it is woken by inotify on the device's folder.
  /// Setconnect(false) ends it. With false, a removed device leaves the port open and failing
  /// as before, until the program closes it.
  bool reconnect() const;
  /// Turns reconnecting on or off; turned off while waiting, the wait goes on until the close.
  void setReconnect(bool on);

 signals:
  /// Bytes were stored in the ring (NOTIFY_RXDATA): readcmd, readbyte or readall take them.
  void readyRead();
  /// A line event or fault: `code` is NOTIFY_RXFAULT (a RXFAULT_* value), NOTIFY_COMEVENT (EV_*
  /// flags) or NOTIFY_COMERROR (CE_* flags, may be 0).
  void lineFault(int code, unsigned int value);
  /// One write put `bytes` bytes on the line (NOTIFY_TXCOUNT with a count above 0).
  void bytesWritten(qint64 bytes);
  /// A write failed (NOTIFY_TXSTATUS other than TXSTATUS_COMPLETED_AT_ONCE): `status` is its
  /// TXSTATUS_* value, `reason` says why in words for the user, as txerror() does.
  void writeFailed(unsigned int status, const QString& reason);
  /// The port was opened (true) or closed (false). Emitted once the open or the close is over
  /// (after its box), and only when the state differs from the one last reported.
  void connectedChanged(bool connected);
  /// The baud rate setting changed.
  void baudrateChanged(TLintrex::Enum_lx_baudrate baudrate);
  /// The rate of its own changed.
  void custombaudChanged(int custombaud);
  /// The data bits setting changed.
  void bytesizeChanged(TLintrex::Enum_lx_bytesize bytesize);
  /// The parity setting changed.
  void parityChanged(TLintrex::Enum_lx_parity parity);
  /// The stop bits setting changed.
  void stopbitsChanged(TLintrex::Enum_lx_stopbits stopbits);
  /// The port setting changed.
  void portChanged(TLintrex::Enum_lx_port port);
  /// The messageBoxes property changed.
  void messageBoxesChanged(bool on);
  /// The device went away while connected and is waited for (reconnect()); emitted once, at
  /// the first failed wait. connect() stays true.
  void deviceRemoved();
  /// The device removed came back and was opened again with the same settings; sending and
  /// receiving work again.
  void deviceReturned();
  /// The reconnect property changed.
  void reconnectChanged(bool on);
  /// Something went wrong: a refused open, a write() refused, or a failed write (then after
  /// writeFailed()). errorString() or writeFailed()'s reason says why in words.
  void errorOccurred(TLintrex::LintrexError error);
  /// @brief Every block the port read or wrote and every event of the line, in order.
  ///
  /// `usecs` is the time in microseconds since 1970-01-01 UTC: for a block, when the worker
  /// thread read it from the port or its write ended, not when the signal is emitted; for an
  /// event, when the main thread learnt of it. `bytes` holds a block's bytes and is empty for
  /// an event; `value` is the event's value (see TrafficKind), else 0. The tap costs nothing
  /// while no slot is connected, and never changes what is sent or stored in the ring.
  void traffic(TLintrex::TrafficKind kind, qint64 usecs, const QByteArray& bytes,
               unsigned int value);
  /// The deviceid property changed.
  void deviceidChanged(const QString& id);

 protected:
  /// Turns the traffic tap on for the first slot connected to traffic().
  void connectNotify(const QMetaMethod& signal) override;
  /// Turns it off once no slot is connected to traffic() any longer.
  void disconnectNotify(const QMetaMethod& signal) override;

 private:
  /// @cond internal
  friend class kelmora::TLintrexPrivate;
  /// @endcond
  std::unique_ptr<kelmora::TLintrexPrivate> d;
};
