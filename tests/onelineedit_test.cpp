// Line breaks never reach a settings edit: whichever way a text comes in (typed through an
// input method, pasted, dropped, inserted or set by an accessibility client, set by the
// program), its CR LF, CR, LF and NUL arrive as spaces, so config.txt keeps one value a line
// and a restart finds every value where it was.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleEditableTextInterface>
#include <QClipboard>
#include <QDropEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QStackedWidget>
#include <QTabWidget>
#include <cstdio>
#include <functional>
#include <random>
#include <string_view>

#include "formprobe.h"
#include "linefile.h"

// Failures show texts as text, their breaks escaped.
inline void PrintTo(const QString& text, std::ostream* out) {
  QString shown = text;
  shown.replace(u'\r', QStringLiteral("\\r")).replace(u'\n', QStringLiteral("\\n"));
  shown.replace(QChar(u'\0'), QStringLiteral("\\0"));
  *out << '"' << shown.toStdString() << '"';
}

using namespace std::literals;

namespace {

// The edits in file order: line k of config.txt is element k - 1.
std::vector<QLineEdit*> FileOrder(TForm1& form) {
  const TForm1Probe probe(form);
  std::vector<QLineEdit*> edits;
  for (int i = 1; i <= kPushButtonCount; ++i) {
    edits.push_back(probe.edbtcaption(i));
    edits.push_back(probe.edbtcommand(i));
  }
  for (int j = 1; j <= kToggleButtonCount; ++j) {
    edits.push_back(probe.edupcaption(j));
    edits.push_back(probe.edupcommand(j));
    edits.push_back(probe.eddowncaption(j));
    edits.push_back(probe.eddowncommand(j));
  }
  return edits;
}

bool Normalises(int k) {  // line k holds a command that its edit keeps at a byte value
  return (k <= 40 && k % 2 == 0) || k == 42 || k == 82 || k == 122;
}

bool HoldsABreak(const QString& text) {
  return text.contains(u'\r') || text.contains(u'\n') || text.contains(QChar(u'\0'));
}

// One way a text reaches an edit, at its cursor (over its selection, where it has one).
struct TPath {
  const char* name;
  std::function<void(QLineEdit*, const QString&)> bring;
  bool overSelection = true;  // false: a drop inserts where it lands, keeping the selection
};

void Paste(QLineEdit* edit, const QString& text) {
  QGuiApplication::clipboard()->setText(text);
  edit->paste();
}

// Brings forward the settings page that holds `edit`: only a visible edit takes a drop.
void ShowPageOf(QWidget* edit) {
  for (QWidget* w = edit; w->parentWidget() != nullptr; w = w->parentWidget()) {
    if (auto* pages = qobject_cast<QTabWidget*>(w->parentWidget()->parentWidget());
        pages != nullptr && qobject_cast<QStackedWidget*>(w->parentWidget()) != nullptr) {
      pages->setCurrentWidget(w);
      return;
    }
  }
}

void Drop(QLineEdit* edit, const QString& text) {
  ShowPageOf(edit);
  ASSERT_TRUE(edit->isVisible());
  QMimeData data;
  data.setText(text);
  // At the cursor's own place, so that the drop inserts where the other paths do.
  const QPoint at = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(edit, &enter);
  QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(edit, &move);
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(edit, &drop);
}

void CommitInput(QLineEdit* edit, const QString& text) {
  QInputMethodEvent commit;
  commit.setCommitString(text);
  QApplication::sendEvent(edit, &commit);
}

// What AT-SPI's insertText and setTextContents call in the edit's accessible interface.
void AccessibleInsert(QLineEdit* edit, const QString& text) {
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(edit);
  ASSERT_NE(face, nullptr);
  ASSERT_NE(face->editableTextInterface(), nullptr);
  if (edit->hasSelectedText())
    edit->del();
  face->editableTextInterface()->insertText(edit->cursorPosition(), text);
}

void AccessibleSet(QLineEdit* edit, const QString& text) {
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(edit);
  ASSERT_NE(face, nullptr);
  const QString before = edit->hasSelectedText() ? edit->text().remove(edit->selectionStart(),
                                                                       edit->selectedText().size())
                                                 : edit->text();
  const int at = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
  face->setText(QAccessible::Value, before.left(at) + text + before.mid(at));
}

void SetFromProgram(QLineEdit* edit, const QString& text) {
  const QString before = edit->hasSelectedText() ? edit->text().remove(edit->selectionStart(),
                                                                       edit->selectedText().size())
                                                 : edit->text();
  const int at = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
  edit->setText(before.left(at) + text + before.mid(at));
}

const std::vector<TPath>& Paths() {
  static const std::vector<TPath> paths = {
      {"insert", [](QLineEdit* e, const QString& t) { e->insert(t); }},
      {"paste", Paste},
      {"drop", Drop, false},
      {"input method", CommitInput},
      {"accessible insertText", AccessibleInsert},
      {"accessible setText", AccessibleSet},
      {"setText", SetFromProgram},
  };
  return paths;
}

class OneLineEditTest : public FormTest {};

// Ctrl+A, then the text by each path, over push button 1's caption and toggle button 1's
// free-text down command.
TEST_F(OneLineEditTest, EveryPathTurnsEachBreakIntoOneSpace) {
  struct TCase {
    std::string_view text;
    const char* shown;
  };
  const TCase cases[] = {
      {"Pump A\r\nPump B", "Pump A Pump B"},
      {"5\r\n6", "5 6"},
      {"a\rb", "a b"},
      {"a\nb", "a b"},
      {"a\n\rb", "a  b"},
      {"a\r\n\r\nb", "a  b"},
      {"\r\nx\n", " x "},
      {"a\0b"sv, "a b"},
      {"a\u2028b", "a\u2028b"},  // not a line end for config.txt's reader
  };
  TForm1& f = MakeForm();
  f.show();
  const TForm1Probe probe(f);
  for (const TPath& path : Paths()) {
    for (QLineEdit* edit : {probe.edbtcaption(1), probe.eddowncommand(1)}) {
      for (const TCase& c : cases) {
        const QString text =
            QString::fromUtf8(c.text.data(), static_cast<qsizetype>(c.text.size()));
        SCOPED_TRACE(std::string(path.name) + " into " + edit->objectName().toStdString());
        edit->setText(QStringLiteral("old"));
        edit->selectAll();
        path.bring(edit, text);
        const QString kept = path.overSelection ? QString() : QStringLiteral("old");
        EXPECT_EQ(edit->text(), kept + QString::fromUtf8(c.shown)) << c.shown;
      }
    }
  }
}

// The promise over random texts, edits, places and paths: the edit shows what a plain edit
// shows after the same step with the text's breaks made spaces, holds no break, and the close
// writes exactly 160 lines that a new window loads back value for value.
TEST_F(OneLineEditTest, RandomBreaksIntoRandomEditsSurviveARestart) {
  std::mt19937 random(TestSeed());
  const QStringList pieces = {"\r\n",   "\r",     "\n",   QString(QChar(u'\0')),
                              "\u2028", "\u2029", "Pump", " ",
                              "中",     "7",      "x",    "\t"};
  const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  const auto randomText = [&] {
    QString text;
    for (int n = pick(8); n >= 0; --n)
      text += pieces[pick(static_cast<int>(pieces.size()))];
    return text;
  };

  TForm1& f = MakeForm();
  f.show();
  const std::vector<QLineEdit*> edits = FileOrder(f);
  QLineEdit plain;  // the same step on an edit without the filter, given the mended text
  plain.show();
  for (int trial = 0; trial < 400; ++trial) {
    const int k = 1 + pick(kConfigValueCount);
    QLineEdit* const edit = edits[k - 1];
    const TPath& path = Paths()[pick(static_cast<int>(Paths().size()))];
    const QString text = randomText();
    SCOPED_TRACE("trial " + std::to_string(trial) + ": " + path.name + " into line " +
                 std::to_string(k));
    plain.resize(edit->size());
    plain.setFont(edit->font());
    plain.setText(edit->text());
    const int length = static_cast<int>(edit->text().size());
    const int from = pick(length + 1);
    const int to = from + pick(length - from + 1);
    for (QLineEdit* e : {edit, &plain}) {
      e->setCursorPosition(from);
      if (to > from)
        e->setSelection(from, to - from);
    }
    path.bring(&plain, OnOneLine(text));
    path.bring(edit, text);
    EXPECT_FALSE(HoldsABreak(edit->text())) << edit->text().toStdString();
    if (!Normalises(k)) {
      EXPECT_EQ(edit->text(), plain.text()) << text.toStdString();
    }
  }

  ASSERT_TRUE(f.close());
  const QByteArray bytes = FileBytes(ConfigFile());
  EXPECT_EQ(bytes.count("\r\n"), kConfigValueCount);
  EXPECT_EQ(bytes.count('\r'), kConfigValueCount);
  EXPECT_EQ(bytes.count('\n'), kConfigValueCount);
  EXPECT_FALSE(bytes.contains('\0'));
  QStringList saved;
  for (QLineEdit* edit : edits)
    saved << edit->text();

  TForm1 restarted(nullptr, dir.path());
  const std::vector<QLineEdit*> loaded = FileOrder(restarted);
  for (int k = 1; k <= kConfigValueCount; ++k)
    EXPECT_EQ(loaded[k - 1]->text(), saved[k - 1]) << "line " << k;
  EXPECT_TRUE(ErrorBoxes().empty());
}

}  // namespace
