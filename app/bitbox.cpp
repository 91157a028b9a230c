#include "bitbox.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace {
// One drawn look: what the style draws depends on the state flags, the size, the palette and
// the pixel ratio, and on nothing else for a box without text or icon.
struct TLookKey {
  qint64 palette;
  int state;
  int width;
  int height;
  qreal ratio;
  friend bool operator==(const TLookKey&, const TLookKey&) = default;
};

size_t qHash(const TLookKey& k, size_t seed = 0) {
  return qHashMulti(seed, k.palette, k.state, k.width, k.height, k.ratio);
}

// The looks of all bit boxes; a handful in practice (checked or not, hovered, focused...).
QHash<TLookKey, QPixmap>& Looks() {
  static QHash<TLookKey, QPixmap> looks;
  return looks;
}
constexpr qsizetype kMaxLooks = 64;

// What assistive technology sees of a bit box: a check box that is ticked or not, read-only,
// with its name and description, and no action (a check box's own would tick it).
class TBitBoxAccessible : public QAccessibleWidget {
 public:
  explicit TBitBoxAccessible(TBitBox* box) : QAccessibleWidget(box, QAccessible::CheckBox) {}

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = true;
    s.checked = static_cast<const TBitBox*>(widget())->isChecked();
    s.readOnly = true;
    s.focusable = false;
    return s;
  }
  QStringList actionNames() const override { return {}; }
  void doAction(const QString& /*actionName*/) override {}
};

QAccessibleInterface* BitBoxAccessible(const QString& /*className*/, QObject* object) {
  if (auto* box = dynamic_cast<TBitBox*>(object))
    return new TBitBoxAccessible(box);
  return nullptr;
}
}  // namespace

TBitBox::TBitBox(int bit, QWidget* parent) : QCheckBox(parent) {
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(BitBoxAccessible);
    return true;
  }();
  Q_UNUSED(factoryInstalled);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAccessibleName(QStringLiteral("Bit %1").arg(bit));
  setAccessibleDescription(
      QStringLiteral("Bit %1 of the last byte received: ticked when it is 1. Shows only.")
          .arg(bit));
  setAutoFillBackground(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFixedSize(sizeHint());
}

void TBitBox::paintEvent(QPaintEvent* /*e*/) {
  QStyleOptionButton option;
  initStyleOption(&option);
  const qreal ratio = devicePixelRatioF();
  const TLookKey key{palette().cacheKey(), static_cast<int>(option.state), width(), height(),
                     ratio};
  QHash<TLookKey, QPixmap>& looks = Looks();
  auto it = looks.constFind(key);
  if (it == looks.constEnd()) {
    QPixmap look(size() * ratio);
    look.setDevicePixelRatio(ratio);
    look.fill(palette().color(backgroundRole()));
    QStylePainter painter(&look, this);
    painter.drawControl(QStyle::CE_CheckBox, option);
    painter.end();
    if (looks.size() >= kMaxLooks)
      looks.clear();
    it = looks.insert(key, look);
  }
  QPainter(this).drawPixmap(0, 0, *it);
}
