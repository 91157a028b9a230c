/// @file lintrexholder.h
/// TLintrexHolder: a widget that owns one TLintrex, so that a form designed in Qt Designer,
/// which places only widgets, can carry the serial component.
///
/// It exposes the component's settings, `connect` and `messageBoxes` as properties, forwards
/// the component's signals, and emits comnotify for every notification the component's
/// threads post (the holder is the component's owner window). At run time it is hidden and
/// takes no room; while a form designer shows it, it draws a small icon and never opens a
/// port: ticking `connect` there only stores the value for the form. The program built from
/// the form opens the port, when the form's `connect` is ticked or when it calls Setconnect.
#pragma once

#include <QPixmap>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "Lintrex.h"
#include "lintrexexport.h"

namespace kelmora {
class TLintrexHolderPrivate;
}

/// The widget that carries a TLintrex on a form.
class KELMORA_LINTREX_EXPORT TLintrexHolder : public QWidget {
  Q_OBJECT
  /// The component's baud rate setting.
  Q_PROPERTY(
      TLintrex::Enum_lx_baudrate baudrate READ baudrate WRITE setBaudrate NOTIFY baudrateChanged)
  /// The component's rate of its own (50 to 4,000,000), 0 when baudrate is used. After
  /// baudrate, so a form sets it last.
  Q_PROPERTY(int custombaud READ custombaud WRITE setCustombaud NOTIFY custombaudChanged)
  /// The component's data bits setting.
  Q_PROPERTY(
      TLintrex::Enum_lx_bytesize bytesize READ bytesize WRITE setBytesize NOTIFY bytesizeChanged)
  /// The component's parity setting.
  Q_PROPERTY(TLintrex::Enum_lx_parity parity READ parity WRITE setParity NOTIFY parityChanged)
  /// The component's stop bits setting.
  Q_PROPERTY(
      TLintrex::Enum_lx_stopbits stopbits READ stopbits WRITE setStopbits NOTIFY stopbitsChanged)
  /// The component's port, COM1 to COM20.
  Q_PROPERTY(Enum_lx_port port READ port WRITE setPort NOTIFY portChanged)
  /// Whether the component shows its boxes (TLintrex::messageBoxes).
  Q_PROPERTY(bool messageBoxes READ messageBoxes WRITE setMessageBoxes NOTIFY messageBoxesChanged)
  /// Whether the port is open. Last: a form sets its properties in this order, so the
  /// settings are in place before a stored `connect` opens the port.
  Q_PROPERTY(bool connect READ connect WRITE Setconnect NOTIFY connectedChanged)

 public:
  /// All twenty ports the component can open. TLintrex's own port enumeration names only
  /// COM1 to COM4, which would leave COM5 to COM20 without a name in a form file.
  enum Enum_lx_port : int8_t {
    COM1,
    COM2,
    COM3,
    COM4,
    COM5,
    COM6,
    COM7,
    COM8,
    COM9,
    COM10,
    COM11,
    COM12,
    COM13,
    COM14,
    COM15,
    COM16,
    COM17,
    COM18,
    COM19,
    COM20
  };
  Q_ENUM(Enum_lx_port)

  /// Edge of the design-time icon, in pixels.
  static constexpr int kIconSize = 28;

  /// Creates the holder and its disconnected component.
  explicit TLintrexHolder(QWidget* parent = nullptr);
  /// Closes the component's port if it is open, without emitting any signal.
  ~TLintrexHolder() override;

  /// The component, owned by this widget: its operations (sendbyte, readcmd, ...) and signals.
  TLintrex* lintrex() const;

  /// QObject::connect stays callable unqualified in subclasses beside the getter below.
  using QObject::connect;
  /// Whether the component is connected; while a form designer shows this widget, the value
  /// stored for the form instead: at design time no port is ever opened or closed.
  bool connect() const;
  /// Opens or closes the component's port (at design time: stores the value).
  void Setconnect(bool value);
  /// The name uic calls for a stored `connect`.
  void setConnect(bool value) { Setconnect(value); }
  /// The component's baud rate setting.
  TLintrex::Enum_lx_baudrate baudrate() const;
  /// Stores the baud rate for the next open; the rate of its own goes back to 0.
  void setBaudrate(TLintrex::Enum_lx_baudrate value);
  /// The component's rate of its own, 0 when baudrate is used.
  int custombaud() const;
  /// Stores a rate of its own for the next open (TLintrex::setCustombaud).
  void setCustombaud(int value);
  /// The component's data bits setting.
  TLintrex::Enum_lx_bytesize bytesize() const;
  /// Stores the data bits for the next open.
  void setBytesize(TLintrex::Enum_lx_bytesize value);
  /// The component's parity setting.
  TLintrex::Enum_lx_parity parity() const;
  /// Stores the parity for the next open.
  void setParity(TLintrex::Enum_lx_parity value);
  /// The component's stop bits setting.
  TLintrex::Enum_lx_stopbits stopbits() const;
  /// Stores the stop bits for the next open.
  void setStopbits(TLintrex::Enum_lx_stopbits value);
  /// The component's port.
  Enum_lx_port port() const;
  /// Stores the port for the next open.
  void setPort(Enum_lx_port value);
  /// Whether the component shows its boxes.
  bool messageBoxes() const;
  /// Turns the component's boxes on or off.
  void setMessageBoxes(bool on);
  /// Why the component's last open was refused (TLintrex::errorString).
  QString errorString() const;

  /// Whether a form designer shows this widget: then it is visible at icon size and draws its
  /// icon; otherwise it stays hidden with no size. Off unless the designer turns it on.
  void setDesignTime(bool on);
  /// Whether a form designer shows this widget.
  bool designTime() const;

  /// The icon drawn at design time, also the component's icon in the designer's widget box.
  static QPixmap icon(int size);

  /// No size at run time, the icon's at design time.
  QSize sizeHint() const override;
  /// The same as sizeHint.
  QSize minimumSizeHint() const override { return sizeHint(); }

 signals:
  /// A WM_COMNOTIFY from the component's threads: the notification code and its value. None
  /// is emitted once the holder's destruction has begun, since its form is being destroyed
  /// too.
  void comnotify(int code, unsigned int value);
  /// Bytes were stored in the component's ring (TLintrex::readyRead).
  void readyRead();
  /// A line event or fault (TLintrex::lineFault).
  void lineFault(int code, unsigned int value);
  /// One write put `bytes` bytes on the line (TLintrex::bytesWritten).
  void bytesWritten(qint64 bytes);
  /// A write failed (TLintrex::writeFailed).
  void writeFailed(unsigned int status, const QString& reason);
  /// The value of `connect` changed: the component's port was opened or closed, or at design
  /// time the stored value changed.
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
  void portChanged(TLintrexHolder::Enum_lx_port port);
  /// The messageBoxes property changed.
  void messageBoxesChanged(bool on);

 protected:
  /// Emits comnotify for the component's notifications.
  bool event(QEvent* event) override;
  /// Draws the icon at design time.
  void paintEvent(QPaintEvent* event) override;

 private:
  std::unique_ptr<kelmora::TLintrexHolderPrivate> d;
};
