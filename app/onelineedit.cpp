#include "onelineedit.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QValidator>
#include <algorithm>

#include "linefile.h"

namespace {

// A validator, because QLineEdit runs it on every change of its text, setText included:
// paste, drop and an input method's commit all end in the same check, and the accessibility
// bridge sets the text. It never refuses; it only mends.
class TOneLineValidator : public QValidator {
 public:
  using QValidator::QValidator;

  State validate(QString& input, int& pos) const override {
    QString line = OnOneLine(input);
    if (line != input) {
      pos = static_cast<int>(std::min(OnOneLine(input.left(pos)).size(), line.size()));
      input = std::move(line);
    }
    return Acceptable;
  }
};

}  // namespace

void KeepOnOneLine(QLineEdit* edit) {
  // One validator serves every edit of the application.
  static QPointer<TOneLineValidator> shared;
  if (shared.isNull())
    shared = new TOneLineValidator(QCoreApplication::instance());
  edit->setValidator(shared);
}
