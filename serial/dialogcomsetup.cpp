// The port settings dialog and TLintrex::setup, which runs it.
#include "dialogcomsetup.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>
#include <memory>
#include <string>
#include <vector>

#include "Lintrex.h"
#include "comerror.h"
#include "lintrex_p.h"
#include "portaccess.h"
#include "portnames.h"
#include "settingschoices.h"

Tlintrexsetupdlg* lintrexsetupdlg = nullptr;

namespace {

Tlintrexsetupdlg::ModalHook& modalhook() {
  static Tlintrexsetupdlg::ModalHook hook;
  return hook;
}

// One label and its list, in the order the rows appear.
struct TRowSpec {
  QLabel* Tlintrexsetupdlg::*label;
  QComboBox* Tlintrexsetupdlg::*list;
  const char* labelName;
  const char* listName;
  const char* caption;
  bool editable;
  bool enabled;
  QStringList items;
};

// One row of the table per enumerator: the dialog's index, the enumerator and the line value
// are the same ordinal, except for the data bits, whose list runs in natural order
// (kByteSizeRows).
static_assert(std::size(kBaudChoices) == TLintrex::BR921600 + 1);
static_assert(std::size(kByteSizeChoices) == TLintrex::SEVEN + 1);
static_assert(kByteSizeChoices[TLintrex::FOUR].line == 4 &&
              kByteSizeChoices[TLintrex::EIGHT].line == 8 &&
              kByteSizeChoices[TLintrex::FIVE].line == 5 &&
              kByteSizeChoices[TLintrex::SIX].line == 6 &&
              kByteSizeChoices[TLintrex::SEVEN].line == 7);
static_assert(std::size(kParityChoices) == TLintrex::ODD + 1);
static_assert(std::size(kStopBitChoices) == TLintrex::TWOBITS + 1);

// The dialog's texts of one setting's choices, in the enumeration's order.
template <typename T, size_t N>
QStringList captions(const TSettingChoice<T> (&table)[N]) {
  QStringList items;
  for (const TSettingChoice<T>& choice : table)
    items << QString::fromLatin1(choice.caption);
  return items;
}

// The data bits' texts in the dialog's order: "4" ... "8".
QStringList bytesizeitems() {
  QStringList items;
  for (const int ordinal : kByteSizeRows)
    items << QString::fromLatin1(kByteSizeChoices[ordinal].caption);
  return items;
}

QStringList portitems() {
  QStringList items;
  for (int n = 1; n <= TLintrex::kPortCount; ++n) {
    items << QStringLiteral("COM%1").arg(n);
  }
  return items;
}

std::vector<TRowSpec> rowspecs() {
  using D = Tlintrexsetupdlg;
  return {
      {&D::Label1, &D::cbport, "Label1", "cbport", QT_TRANSLATE_NOOP("Tlintrexsetupdlg", "Port"),
       false, true, portitems()},
      // Editable: beyond the listed rates, any rate may be typed.
      {&D::Label2, &D::cbbaud, "Label2", "cbbaud",
       QT_TRANSLATE_NOOP("Tlintrexsetupdlg", "Buad Rate"), true, true, captions(kBaudChoices)},
      {&D::Label3, &D::cbdata, "Label3", "cbdata",
       QT_TRANSLATE_NOOP("Tlintrexsetupdlg", "Data Bits"), true, true, bytesizeitems()},
      {&D::Label4, &D::cbstop, "Label4", "cbstop",
       QT_TRANSLATE_NOOP("Tlintrexsetupdlg", "Stop Bits"), true, true, captions(kStopBitChoices)},
      {&D::Label5, &D::cbparity, "Label5", "cbparity",
       QT_TRANSLATE_NOOP("Tlintrexsetupdlg", "Parity"), true, true, captions(kParityChoices)},
      {&D::Label6,
       &D::cbflow,
       "Label6",
       "cbflow",
       QT_TRANSLATE_NOOP("Tlintrexsetupdlg", "Flow Control"),
       true,
       false,
       {}},
  };
}

// Typed text never selects an item: only an item chosen from the list (by the drop-down or
// the arrow keys) counts. So that the list always shows what OK stores, the typed text gives
// way to the selected item again when the focus leaves the list or Enter is pressed in it.
class TTypedTextReset : public QObject {
 public:
  explicit TTypedTextReset(QComboBox* list) : QObject(list), list_(list) {
    list->setCompleter(nullptr);  // no inline completion: "o" stays "o", never "ODD"
    // The combo box would select an item whose text matches the typed text when editing ends.
    QObject::disconnect(list->lineEdit(), &QLineEdit::editingFinished, list, nullptr);
    // The list itself holds the focus and hands its key and focus events to its edit.
    list->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::FocusOut) {
      const auto reason = static_cast<QFocusEvent*>(event)->reason();
      if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
        reset();
    } else if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter)
        reset();
    }
    return false;
  }

 private:
  void reset() {
    const int index = list_->currentIndex();
    list_->setEditText(index >= 0 ? list_->itemText(index) : QString());
  }
  QComboBox* list_;
};

// "FT232R USB UART (FTDI, serial A50285BI, 0403:6001)": what the list knows of `device`.
std::string describe(const TSerialDevice& device) {
  std::string details;
  auto add = [&details](const std::string& part) {
    if (!part.empty())
      details += (details.empty() ? "" : ", ") + part;
  };
  add(device.manufacturer);
  add(device.serialNumber.empty() ? std::string() : "serial " + device.serialNumber);
  add(device.vendorId.empty() ? std::string() : device.vendorId + ":" + device.productId);
  if (details.empty())
    return device.description;
  return device.description.empty() ? details : device.description + " (" + details + ")";
}

// "/dev/ttyUSB0: FT232R USB UART (FTDI, serial A50285BI, 0403:6001)" for the device that
// `comName` stands for, "no device" when it stands for none; followed by why the user cannot
// open it, where that is known before trying ("/dev/ttyUSB0: Device or resource busy (held by
// picocom (pid 4242))").
// A name bound to an adapter that is not plugged in says so ("COM1: bound to serial A50285BI,
// not plugged in").
QString devicetext(const TSerialDevice& device, const std::string& comName,
                   const std::vector<TSerialDevice>& devices, const TPortBinding& binding) {
  const std::string& path = device.path;
  if (const std::string unplugged = UnpluggedLine(comName, devices, binding); !unplugged.empty())
    return QString::fromStdString(unplugged);
  if (path.empty())
    return QStringLiteral("no device");
  std::string text = path;
  if (const std::string what = describe(device); !what.empty())
    text += ": " + what;
  if (const std::string why = DeviceErrorText(DeviceAccessError(path), path); !why.empty())
    text += ": " + why;
  return QString::fromStdString(text);
}

// The selected index of `list`, or -1. An editable list whose text no longer shows the selected
// item has been typed into: typed text is never read, so it counts as no selection.
int selected(const QComboBox* list) {
  const int index = list->currentIndex();
  if (index < 0)
    return -1;
  if (list->isEditable() && list->currentText() != list->itemText(index))
    return -1;
  return index;
}

// Selects `index` of `list`, or nothing when it lies outside the list.
void select(QComboBox* list, int index) {
  list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
}

// The keys that take the focus to the lists, row by row: Alt with the letter the English
// texts underline. A text without a mnemonic of its own (the original texts) gets the key
// through a shortcut, shown in the label's tooltip; a translated text with one ("&Baud rate")
// has it from its label.
void givekey(QDialog* dialog, QLabel* label, QWidget* list, int row) {
  static constexpr char kLetters[] = "PBDSAF";
  if (row < 0 || row >= static_cast<int>(sizeof kLetters) - 1 || label->text().contains('&'))
    return;
  const QKeySequence key(QKeyCombination(Qt::AltModifier, Qt::Key(kLetters[row])));
  auto* shortcut = new QShortcut(key, dialog);
  QObject::connect(shortcut, &QShortcut::activated, list,
                   [list] { list->setFocus(Qt::ShortcutFocusReason); });
  label->setToolTip(key.toString(QKeySequence::NativeText));
}

}  // namespace

Tlintrexsetupdlg::Tlintrexsetupdlg(QWidget* Owner)
    : QDialog(Owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName(QStringLiteral("lintrexsetupdlg"));
  setWindowTitle(tr("串口设置"));
  setModal(true);

  OKBtn = new QPushButton(tr("OK"), this);
  OKBtn->setObjectName(QStringLiteral("OKBtn"));
  OKBtn->setDefault(true);
  CancelBtn = new QPushButton(tr("Cancel"), this);
  CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
  for (QPushButton* button : {OKBtn, CancelBtn}) {
    button->setMinimumSize(75, 25);
  }
  QObject::connect(OKBtn, &QPushButton::clicked, this, [this] { done(mrOk); });
  QObject::connect(CancelBtn, &QPushButton::clicked, this, &Tlintrexsetupdlg::reject);

  Bevel1 = new QFrame(this);
  Bevel1->setObjectName(QStringLiteral("Bevel1"));
  Bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
  auto* grid = new QGridLayout(Bevel1);
  grid->setContentsMargins(16, 16, 16, 12);
  grid->setHorizontalSpacing(16);
  grid->setVerticalSpacing(10);

  int row = 0;
  using D = Tlintrexsetupdlg;
  for (const TRowSpec& entry : rowspecs()) {
    QLabel* label = new QLabel(tr(entry.caption), Bevel1);
    label->setObjectName(QString::fromLatin1(entry.labelName));
    QComboBox* list = new QComboBox(Bevel1);
    list->setObjectName(QString::fromLatin1(entry.listName));
    list->setEditable(entry.editable);
    // Typed text never becomes an item: the lists keep exactly their own items.
    list->setInsertPolicy(QComboBox::NoInsert);
    list->addItems(entry.items);
    list->setEnabled(entry.enabled);
    if (entry.editable && entry.list != &D::cbbaud)
      new TTypedTextReset(list);
    list->setMinimumWidth(105);
    label->setBuddy(list);
    givekey(this, label, list, row);
    grid->addWidget(label, row, 0);
    grid->addWidget(list, row, 1);
    this->*entry.label = label;
    this->*entry.list = list;
    ++row;
  }
  cbflow->setCurrentIndex(-1);
  // A typed rate is digits within the range the driver may be asked for; no completion, so
  // "25" stays "25" and never becomes a listed rate.
  cbbaud->setCompleter(nullptr);
  cbbaud->setValidator(new QIntValidator(static_cast<int>(kCustomBaudMin),
                                         static_cast<int>(kCustomBaudMax), cbbaud));

  auto* device = new TWrappedLabel(Bevel1);
  device->setObjectName(QStringLiteral("lbdevice"));
  lbdevice = device;
  grid->addWidget(lbdevice, row, 0, 1, 2);

  QObject::connect(cbport, &QComboBox::currentIndexChanged, this, [this] { showdevice(); });
  putbinding({});

  auto* buttons = new QVBoxLayout;
  buttons->setSpacing(13);
  buttons->addWidget(OKBtn);
  buttons->addWidget(CancelBtn);
  buttons->addStretch();

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(11);
  layout->addWidget(Bevel1);
  layout->addLayout(buttons);
  // Fixed size: exactly what the controls need, never resizable.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  QWidget::setTabOrder(OKBtn, CancelBtn);
  QWidget* previous = CancelBtn;
  for (QComboBox* list : {cbport, cbbaud, cbdata, cbstop, cbparity, cbflow}) {
    QWidget::setTabOrder(previous, list);
    previous = list;
  }
  OKBtn->setFocus();
}

void Tlintrexsetupdlg::putbinding(const TPortBinding& binding) {
  // The device behind every port name, read afresh for each dialog so that an adapter plugged
  // in meanwhile shows up.
  const std::vector<TSerialDevice> devices = ListSerialDevices();
  for (int i = 0; i < cbport->count(); ++i) {
    const std::string name = cbport->itemText(i).toStdString();
    const TSerialDevice device = ComDevice(name, devices, binding);
    cbport->setItemData(i, devicetext(device, name, devices, binding), Qt::ToolTipRole);
    cbport->setItemData(i, QString::fromStdString(device.id), Qt::UserRole);
  }
  showdevice();
}

QString Tlintrexsetupdlg::deviceid(int port) const {
  return cbport->itemData(port, Qt::UserRole).toString();
}

void Tlintrexsetupdlg::showdevice() {
  const int index = cbport->currentIndex();
  const QString text = index >= 0 ? cbport->itemData(index, Qt::ToolTipRole).toString() : QString();
  cbport->setToolTip(text);
  lbdevice->setFullText(text);
}

void Tlintrexsetupdlg::putsettings(int port, int baudrate, int bytesize, int stopbits, int parity) {
  select(cbport, port);
  select(cbbaud, baudrate);
  select(cbdata, ByteSizeRow(bytesize));
  select(cbstop, stopbits);
  select(cbparity, parity);
}

void Tlintrexsetupdlg::getsettings(int* port, int* baudrate, int* bytesize, int* stopbits,
                                   int* parity) const {
  *port = selected(cbport);
  *baudrate = selected(cbbaud);
  *bytesize = ByteSizeOfRow(selected(cbdata));
  *stopbits = selected(cbstop);
  *parity = selected(cbparity);
}

void Tlintrexsetupdlg::putcustombaud(int rate) {
  if (rate != 0)
    cbbaud->setEditText(QString::number(rate));
}

int Tlintrexsetupdlg::getcustombaud(int* listed) const {
  // The digits as typed or pasted, leading zeros and a sign included, as the rate they name.
  bool ok = false;
  const int rate = cbbaud->currentText().trimmed().toInt(&ok);
  if (!ok || rate < static_cast<int>(kCustomBaudMin) || rate > static_cast<int>(kCustomBaudMax))
    return -1;
  const int item = cbbaud->findText(QString::number(rate));
  if (item < 0)
    return rate;
  if (listed != nullptr)
    *listed = item;
  return 0;
}

void Tlintrexsetupdlg::reject() {
  done(mrCancel);
  // done() announces rejected() only for result 0; Cancel is 2 here, so announce it ourselves.
  emit rejected();
}

int Tlintrexsetupdlg::ShowModal() {
  if (modalhook())
    return modalhook()(*this);
  // Centred on the screen of the active window (or the primary screen), not over a parent.
  adjustSize();
  const QWidget* active = QApplication::activeWindow();
  QScreen* screen = active != nullptr ? active->screen() : QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    move(screen->availableGeometry().center() - rect().center());
  }
  return exec();
}

Tlintrexsetupdlg::ModalHook Tlintrexsetupdlg::SetModalHook(ModalHook hook) {
  ModalHook previous = std::move(modalhook());
  modalhook() = std::move(hook);
  return previous;
}

namespace {

// `index` as the new value of a setting whose list has `count` items; an index outside the
// list (no selection, or a setting that was out of range when the dialog opened) keeps
// `current`, so only indices within the list are ever stored.
template <typename E>
E chosen(int index, int count, E current) {
  if (index < 0 || index >= count)
    return current;
  return static_cast<E>(static_cast<int8_t>(index & 0xFF));
}

}  // namespace

bool TLintrex::setup() {
  if (connect())
    return false;

  std::unique_ptr<Tlintrexsetupdlg> dialog = std::make_unique<Tlintrexsetupdlg>(nullptr);
  lintrexsetupdlg = dialog.get();
  struct TReset {
    ~TReset() { lintrexsetupdlg = nullptr; }
  } reset;

  dialog->putbinding(kelmora::PortBindingOf(*this));
  dialog->putsettings(port(), baudrate(), bytesize(), stopbits(), parity());
  dialog->putcustombaud(custombaud());
  if (dialog->ShowModal() != Tlintrexsetupdlg::mrOk)
    return false;

  int newport = -1, newbaudrate = -1, newbytesize = -1, newstopbits = -1, newparity = -1;
  dialog->getsettings(&newport, &newbaudrate, &newbytesize, &newstopbits, &newparity);
  (void)newbaudrate;  // the rate list's text decides: a listed rate typed is its item
  int newlisted = -1;
  const int newcustombaud = dialog->getcustombaud(&newlisted);
  // Through the setters, so that each setting the dialog changed emits its signal.
  const Enum_lx_port oldport = port();
  setPort(chosen(newport, dialog->cbport->count(), port()));
  // The name chosen stays the adapter behind it; the same name again keeps its binding, so an
  // adapter that is out keeps its name.
  if (port() != oldport || deviceid().isEmpty())
    setDeviceid(dialog->deviceid(port()));
  if (newcustombaud > 0) {
    setCustombaud(newcustombaud);
  } else if (newcustombaud == 0) {
    setBaudrate(chosen(newlisted, dialog->cbbaud->count(), baudrate()));
  }
  // Text that names no rate keeps both rates as they were.
  setBytesize(chosen(newbytesize, dialog->cbdata->count(), bytesize()));
  setStopbits(chosen(newstopbits, dialog->cbstop->count(), stopbits()));
  setParity(chosen(newparity, dialog->cbparity->count(), parity()));
  return true;
}
