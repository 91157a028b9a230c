// Tlintrexsetupdlg: the modal dialog in which the user chooses the port, baud rate, data bits,
// stop bits and parity of a TLintrex. It only shows and returns list indices; TLintrex::setup
// runs it and stores what it returns.
#pragma once

#include <QDialog>
#include <QLabel>
#include <functional>

class QComboBox;
class QFrame;
class QPushButton;
class QResizeEvent;
struct TPortBinding;

// A label that wraps its text onto as many lines as it needs within the width the lists give
// the dialog, so that a long cause is read whole without widening the dialog; the full text
// also stays in the tooltip.
class TWrappedLabel : public QLabel {
 public:
  explicit TWrappedLabel(QWidget* parent) : QLabel(parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
  }
  void setFullText(const QString& text) {
    setToolTip(text);
    setText(text);
  }
};

class Tlintrexsetupdlg : public QDialog {
  Q_OBJECT

 public:
  // Modal results: OK ends the dialog with 1, Cancel, Esc and the close box with 2.
  static constexpr int mrOk = 1;
  static constexpr int mrCancel = 2;

  // `Owner` may be null: the dialog then belongs to the application as a whole.
  explicit Tlintrexsetupdlg(QWidget* Owner);

  // Selects item `port` of cbport, `baudrate` of cbbaud, the row of ordinal `bytesize` in
  // cbdata (its list runs "4" ... "8"), `stopbits` of cbstop and `parity` of cbparity; a value
  // outside its list leaves that list unselected.
  void putsettings(int port, int baudrate, int bytesize, int stopbits, int parity);
  // The selected index of the same five lists (for cbdata the ordinal of its row); -1 for a
  // list without a selection, which includes an editable list whose text the user has typed
  // over.
  void getsettings(int* port, int* baudrate, int* bytesize, int* stopbits, int* parity) const;

  // Shows for each port name the device it stands for under `binding`; the constructor shows
  // them unbound.
  void putbinding(const TPortBinding& binding);
  // The id of the adapter behind item `port` of cbport as putbinding found it (see
  // TLintrex::deviceid), empty for none.
  QString deviceid(int port) const;

  // Shows `rate` as the typed rate of cbbaud; 0 leaves the selected item's text.
  void putcustombaud(int rate);
  // The rate cbbaud's text names when it is none of its items: 50 to 4,000,000; 0 when it
  // names a listed rate, whose index goes to `listed`; -1 when it names no rate that may be
  // asked for.
  int getcustombaud(int* listed = nullptr) const;

  // Shows the dialog modally and returns its modal result.
  int ShowModal();

  // Replaces the modal loop of ShowModal (null restores it); returns the previous hook. Tests
  // set a hook that works the controls and returns a modal result instead of blocking.
  using ModalHook = std::function<int(Tlintrexsetupdlg& dialog)>;
  static ModalHook SetModalHook(ModalHook hook);

  // Cancel, Esc and the close box all end here, with mrCancel.
  void reject() override;

  QPushButton* OKBtn;
  QPushButton* CancelBtn;
  QFrame* Bevel1;
  QComboBox* cbport;
  QComboBox* cbbaud;
  QComboBox* cbdata;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label5;
  QComboBox* cbstop;
  QComboBox* cbparity;
  QComboBox* cbflow;
  QLabel* Label6;
  // The device behind the selected port name, read-only.
  TWrappedLabel* lbdevice;

 private:
  void showdevice();
};

// The dialog while TLintrex::setup runs it; null otherwise.
extern Tlintrexsetupdlg* lintrexsetupdlg;
