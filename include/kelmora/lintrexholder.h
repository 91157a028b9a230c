// TLintrexHolder: a widget that owns one TLintrex so that a form designer, which places only
// widgets, can carry the component. It exposes the component's six published properties, draws
// a small icon while a form is being designed and nothing at run time (hidden, no size), and
// hands the form's code the component itself.
#pragma once

#include <QPixmap>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "Lintrex.h"
#include "lintrexexport.h"

class KELMORA_LINTREX_EXPORT TLintrexHolder : public QWidget {
  Q_OBJECT
  Q_PROPERTY(TLintrex::Enum_lx_baudrate baudrate READ baudrate WRITE setBaudrate)
  Q_PROPERTY(TLintrex::Enum_lx_bytesize bytesize READ bytesize WRITE setBytesize)
  Q_PROPERTY(TLintrex::Enum_lx_parity parity READ parity WRITE setParity)
  Q_PROPERTY(TLintrex::Enum_lx_stopbits stopbits READ stopbits WRITE setStopbits)
  Q_PROPERTY(Enum_lx_port port READ port WRITE setPort)
  // Last: a form sets its properties in this order, so the settings are in place before a
  // stored `connect` opens the port.
  Q_PROPERTY(bool connect READ connect WRITE Setconnect)

 public:
  // All twenty ports the component can open. TLintrex's own port enumeration names only
  // COM1 to COM4, which would leave COM5 to COM20 without a name in a form file.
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

  // Edge of the design-time icon, in pixels.
  static constexpr int kIconSize = 28;

  explicit TLintrexHolder(QWidget* parent = nullptr);
  ~TLintrexHolder() override;

  // The component, owned by this widget; its notifications arrive as comnotify.
  TLintrex* lintrex() const { return lx_.get(); }

  // QObject::connect stays callable unqualified in subclasses beside the getter below.
  using QObject::connect;
  // Whether the component is connected; while a form designer shows this widget, the value
  // stored for the form instead: at design time no port is ever opened or closed.
  bool connect() const;
  void Setconnect(bool value);
  // The name uic calls for a stored `connect`.
  void setConnect(bool value) { Setconnect(value); }
  TLintrex::Enum_lx_baudrate baudrate() const { return lx_->baudrate(); }
  void setBaudrate(TLintrex::Enum_lx_baudrate value) { lx_->setBaudrate(value); }
  TLintrex::Enum_lx_bytesize bytesize() const { return lx_->bytesize(); }
  void setBytesize(TLintrex::Enum_lx_bytesize value) { lx_->setBytesize(value); }
  TLintrex::Enum_lx_parity parity() const { return lx_->parity(); }
  void setParity(TLintrex::Enum_lx_parity value) { lx_->setParity(value); }
  TLintrex::Enum_lx_stopbits stopbits() const { return lx_->stopbits(); }
  void setStopbits(TLintrex::Enum_lx_stopbits value) { lx_->setStopbits(value); }
  Enum_lx_port port() const { return static_cast<Enum_lx_port>(lx_->port()); }
  void setPort(Enum_lx_port value) { lx_->setPort(static_cast<TLintrex::Enum_lx_port>(value)); }

  // Whether a form designer shows this widget: then it is visible at icon size and draws its
  // icon; otherwise it stays hidden with no size. Off unless the designer turns it on.
  void setDesignTime(bool on);
  bool designTime() const { return designTime_; }

  // The icon drawn at design time, also the component's icon in the designer's widget box.
  static QPixmap icon(int size);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 signals:
  // A WM_COMNOTIFY from the component's threads: the notification code and its value. None is
  // emitted once the holder's destruction has begun, since its form is being destroyed too.
  void comnotify(int code, unsigned int value);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  std::unique_ptr<TLintrex> lx_;
  bool designTime_ = false;
};
