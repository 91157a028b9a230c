#include "bitbox.h"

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
}  // namespace

TBitBox::TBitBox(QWidget* parent) : QCheckBox(parent) {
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
