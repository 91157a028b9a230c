// TLintrex: the non-visual component through which the application reaches one serial port.
// It holds the five line settings, opens and configures the port, keeps the 512-byte receive
// ring and runs the receive and transmit threads, which report to the owner window by posting
// WM_COMNOTIFY events.
//
// Principles of operation
//
// Threads. The main thread runs the window, every call of this component and every access to
// the ring. While connected, two workers run beside it: the receive thread (Tlintrexthread,
// comthread.h) and the transmit thread (TlintrexTxthread, comtxthread.h). Neither touches a
// widget: each reaches the window only by posting WM_COMNOTIFY (comnotify.h) to `hwndowner`,
// which the window's event loop delivers later.
//
// Ownership. The owner window owns the component and receives its notifications. The component
// owns the ring and the port handle `hcom`, a shared pointer of which each thread holds a copy;
// it keeps the threads in the module-wide `rxthread` and `txthread`, so one component per
// process is connected at a time. Each thread owns its buffer; the transmit thread also owns
// its wake-up event.
//
// Send path. A button's click handler calls sendbyte (sendcmd for a block of 1 to 255 bytes).
// The block goes into the transmit thread's one-slot buffer, owned by the atomic flag `idle`:
// the main thread fills the slot while the flag is set, then clears it (release) and sets the
// wake-up event, and sendcmd returns, before the block is written. The transmit thread wakes,
// sees the slot taken (acquire), writes the block, waits at most kWriteLimitMs for the write,
// posts NOTIFY_TXCOUNT and NOTIFY_TXSTATUS and sets `idle` again. A sendcmd that finds an
// earlier block still in flight sleeps until the slot is free.
//
// Receive path. The receive thread waits on the port for a received byte, a break or a line
// error. After a received byte it reads what is queued in blocks of at most 128 bytes, and goes
// on reading what arrives until a read brings nothing. Each block goes to the main thread by
// Synchronize (tthread.h): the thread waits while storechunk, on the main thread, appends the
// block to the ring and posts NOTIFY_RXDATA (with set_rxfeedback(false), only when the block
// moves the write position into another quarter of the ring), so the ring needs no lock. A full
// ring keeps the newest 511 bytes and posts a NOTIFY_RXFAULT. The window answers NOTIFY_RXDATA by
// taking the unread bytes out with readcmd. Other line events and failures are posted as
// NOTIFY_COMEVENT, NOTIFY_COMERROR and NOTIFY_RXFAULT, which the window drops.
//
// Open and close. Setconnect(true) fails at once while another component of the process is
// connected; otherwise it opens the port (a device another program has locked is not even
// opened), turns DTR and RTS off and the line's echo and processing with them, configures the
// line, shows "Connected", then starts both
// threads. Setconnect(false), also run by the destructor, marks the component disconnected,
// asks the receive thread to end, stops the transmit thread and waits for it (a block sendcmd
// said was taken is still written, within kWriteLimitMs), then closes the port: its Close wakes
// every wait at once, lets the line send what the driver holds for as long as that takes at its
// rate (a stalled line is flushed), puts back the settings the device had before the open, and
// waits a short while for the device's close (a USB line that stopped reading can hold it for
// the driver's closing_wait; it then finishes on a thread of its own, and the device cannot be
// opened again until it has).
// After the "DisConnected" box, deleting each thread waits for its body to return, meanwhile
// running any Synchronize call it still makes, so the two never wait for each other. A
// notification still queued finds the component disconnected: readcmd takes nothing.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>

#include "lintrexexport.h"

class QWidget;
// The port behind an open component; only the library knows it.
class IComPort;
using HCOM = std::shared_ptr<IComPort>;

class KELMORA_LINTREX_EXPORT TLintrex : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool connect READ connect WRITE Setconnect)
  Q_PROPERTY(Enum_lx_baudrate baudrate READ baudrate WRITE setBaudrate)
  Q_PROPERTY(Enum_lx_bytesize bytesize READ bytesize WRITE setBytesize)
  Q_PROPERTY(Enum_lx_parity parity READ parity WRITE setParity)
  Q_PROPERTY(Enum_lx_stopbits stopbits READ stopbits WRITE setStopbits)
  Q_PROPERTY(Enum_lx_port port READ port WRITE setPort)

 public:
  enum Enum_lx_baudrate : int8_t { BR2400, BR4800, BR9600, BR19200, BR38400, BR57600 };
  Q_ENUM(Enum_lx_baudrate)
  enum Enum_lx_bytesize : int8_t { FOUR, EIGHT };
  Q_ENUM(Enum_lx_bytesize)
  enum Enum_lx_parity : int8_t { EVEN, MARK, NONEP, ODD };
  Q_ENUM(Enum_lx_parity)
  enum Enum_lx_stopbits : int8_t { ONEBIT, ONE5BITS, TWOBITS };
  Q_ENUM(Enum_lx_stopbits)
  // Only COM1 to COM4 are named, yet the field holds any port number from 0 to kPortCount - 1.
  enum Enum_lx_port : int8_t { COM1, COM2, COM3, COM4 };
  Q_ENUM(Enum_lx_port)

  // The ports the component offers: "COM1" to "COM20".
  static constexpr int kPortCount = 20;
  // The receive ring's bytes; it holds at most kRingSize - 1 unread ones.
  static constexpr int kRingSize = 512;
  // The driver's receive and transmit queue sizes asked for at the open; a wait that finds this
  // many bytes or more queued reports RXFAULT_QUEUE_FULL.
  static constexpr int kQueueSize = 1024;
  // The most bytes the receive thread reads at once: one block handed to the ring.
  static constexpr int kReadBlockSize = 128;
  // The longest block sendcmd takes.
  static constexpr int kSendBlockSize = 255;

  // `Owner` is the window that receives the notifications; it is captured once, here.
  explicit TLintrex(QWidget* Owner);
  ~TLintrex() override;

  // QObject::connect stays callable unqualified in subclasses beside the getter below.
  using QObject::connect;
  bool connect() const { return Fconnect; }
  void Setconnect(bool value);

  Enum_lx_baudrate baudrate() const { return Fbaudrate; }
  void setBaudrate(Enum_lx_baudrate value) { Fbaudrate = value; }
  Enum_lx_bytesize bytesize() const { return Fbytesize; }
  void setBytesize(Enum_lx_bytesize value) { Fbytesize = value; }
  Enum_lx_parity parity() const { return Fparity; }
  void setParity(Enum_lx_parity value) { Fparity = value; }
  Enum_lx_stopbits stopbits() const { return Fstopbits; }
  void setStopbits(Enum_lx_stopbits value) { Fstopbits = value; }
  Enum_lx_port port() const { return Fport; }
  void setPort(Enum_lx_port value) { Fport = value; }

  // "COM" followed by port + 1.
  QString portname() const;

  // Applies the four line settings and the fixed line options to the open port.
  void setcom();

  // Hands bytes to the transmit thread; true once it has taken them (before they are written).
  bool sendbyte(unsigned char value);
  bool sendcmd(const unsigned char* data, int len);
  void set_txfeedback(bool on);
  // Why the last write of this connection that failed (NOTIFY_TXSTATUS other than
  // TXSTATUS_COMPLETED_AT_ONCE) failed, in words for the user: the system's reason with a
  // hint ("Input/output error (the device stopped answering or was unplugged)"), or that
  // nothing was written or the write did not end in time. Empty while this component is not
  // connected or no write has failed since it connected. A later write that succeeds leaves
  // it as it is: the notifications say which write went how.
  QString txerror() const;

  // Takes every unread byte out of the ring into `buffer`, which must hold kRingSize (512)
  // bytes: up to kRingSize - 1 may be unread. False, with `count` untouched, when there is none
  // or the component is not connected.
  bool readcmd(unsigned char* buffer, int& count);
  // The same into a buffer of `capacity` bytes: takes at most that many, the oldest first, and
  // leaves the rest for the next call.
  bool readcmd(unsigned char* buffer, int capacity, int& count);
  // Every unread byte; empty when there is none or the component is not connected.
  QByteArray readall();
  bool readbyte(unsigned char& value);
  void set_rxfeedback(bool on);

  // Runs the port settings dialog; false while connected or unless confirmed with OK.
  bool setup();

  // The ring, for the receive thread's store and for tests.
  unsigned char* ringbuffer() const { return rxbuf.get(); }
  int32_t& ringreadpos() { return readpos; }
  int32_t& ringwritepos() { return writepos; }

 private:
  bool Fconnect = false;
  HCOM hcom;
  Enum_lx_baudrate Fbaudrate = BR2400;
  Enum_lx_bytesize Fbytesize = FOUR;
  Enum_lx_parity Fparity = EVEN;
  Enum_lx_stopbits Fstopbits = ONEBIT;
  Enum_lx_port Fport = COM1;
  QWidget* hwndowner = nullptr;
  int32_t readpos = 0;
  int32_t writepos = 0;
  std::unique_ptr<unsigned char[]> rxbuf;
};
