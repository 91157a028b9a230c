// The component in a headless Qt Designer: its widget box page, its property editor rows, and
// TLintrexEditor, whose preferred action runs the settings dialog (played through the dialog's
// modal hook) and stores OK's settings into the form as one undoable change.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QUndoStack>
#include <QtDesigner/QDesignerComponents>
#include <QtDesigner/QDesignerFormEditorInterface>
#include <QtDesigner/QDesignerFormWindowCursorInterface>
#include <QtDesigner/QDesignerFormWindowInterface>
#include <QtDesigner/QDesignerFormWindowManagerInterface>
#include <QtDesigner/QDesignerIntegration>
#include <QtDesigner/QDesignerPropertySheetExtension>
#include <QtDesigner/QDesignerTaskMenuExtension>
#include <QtDesigner/QDesignerWidgetBoxInterface>
#include <QtDesigner/QDesignerWidgetDataBaseInterface>
#include <QtDesigner/QExtensionManager>
#include <QtPlugin>
#include <functional>
#include <vector>

#include "dialogcomsetup.h"
#include "fakeconnect.h"
#include "lintrexholder.h"
#include "qtmain.h"

Q_IMPORT_PLUGIN(TLintrexPlugin)

namespace {

// Before the application starts: a copy of the plugin where Qt looks for plugins outside the
// build, as an installed package's copy would be.
const bool kStrayPluginPath = [] {
  return setenv("QT_PLUGIN_PATH", KELMORA_STRAY_PLUGINS, 1) == 0;
}();

using Dlg = Tlintrexsetupdlg;

// A form as the main window stores its component: 9600 baud, 8 data bits, no parity.
const char* const kForm = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>Form</class>
 <widget class="QWidget" name="Form">
  <property name="geometry"><rect><x>0</x><y>0</y><width>240</width><height>120</height></rect></property>
  <widget class="TLintrexHolder" name="lx">
   <property name="geometry"><rect><x>20</x><y>20</y><width>28</width><height>28</height></rect></property>
   <property name="baudrate"><enum>TLintrex::BR9600</enum></property>
   <property name="bytesize"><enum>TLintrex::EIGHT</enum></property>
   <property name="parity"><enum>TLintrex::NONEP</enum></property>
  </widget>
 </widget>
 <customwidgets>
  <customwidget><class>TLintrexHolder</class><extends>QWidget</extends><header>kelmora/lintrexholder.h</header></customwidget>
 </customwidgets>
 <resources/>
 <connections/>
</ui>
)";

// The "*" of a form window's title in Designer: the window follows the undo stack's index
// and shows the form's isDirty() then (QDesignerFormWindow::updateChanged).
struct TFormTitle {
  explicit TFormTitle(QDesignerFormWindowInterface* form) {
    modified_ = form->isDirty();
    QObject::connect(form->commandHistory(), &QUndoStack::indexChanged, &context_, [this, form] {
      ++updates;
      modified_ = form->isDirty();
    });
  }
  bool modified() const { return modified_; }
  int updates = 0;

 private:
  QObject context_;
  bool modified_ = false;
};

// Designer's form editor without its main window, with our plugin linked in, and one form
// holding the component.
class DesignerCore : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearBoxes();
    // Only the plugin linked into this program: Designer also loads every plugin in the
    // designer/ folder of each library path, where an installed package's copy of ours (or
    // QT_PLUGIN_PATH's) would register the component a second time.
    QCoreApplication::setLibraryPaths({});
    core_ = QDesignerComponents::createFormEditor(nullptr);
    QDesignerComponents::createTaskMenu(core_, core_);
    QDesignerComponents::initializePlugins(core_);
    QDesignerComponents::initializeResources();
    integration_ = new QDesignerIntegration(core_, core_);
    core_->setWidgetBox(QDesignerComponents::createWidgetBox(core_, nullptr));
    form_ = core_->formWindowManager()->createFormWindow(nullptr);
    form_->setContents(QString::fromUtf8(kForm));
    form_->setDirty(false);
    core_->formWindowManager()->setActiveFormWindow(form_);
    holder_ = form_->mainContainer()->findChild<TLintrexHolder*>(QStringLiteral("lx"));
    ASSERT_NE(holder_, nullptr);
    editor_ = qt_extension<QDesignerTaskMenuExtension*>(core_->extensionManager(), holder_);
    ASSERT_NE(editor_, nullptr);
  }
  void TearDown() override {
    Dlg::SetModalHook(nullptr);
    delete form_;
    delete core_->widgetBox();
    delete core_;
  }

  // Runs the preferred action (what a double-click on the component runs); `act` plays the
  // user's part on the dialog and returns its modal result.
  void RunEdit(const std::function<int(Dlg&)>& act) {
    Dlg::SetModalHook([&](Dlg& dlg) {
      ++shown_;
      sawGlobal_ = lintrexsetupdlg == &dlg;
      return act(dlg);
    });
    editor_->preferredEditAction()->trigger();
    EXPECT_EQ(lintrexsetupdlg, nullptr);
  }

  // The five settings as ints, in putsettings order.
  std::vector<int> Settings() const {
    return {holder_->port(), holder_->baudrate(), holder_->bytesize(), holder_->stopbits(),
            holder_->parity()};
  }

  QDesignerFormEditorInterface* core_ = nullptr;
  QDesignerIntegration* integration_ = nullptr;
  QDesignerFormWindowInterface* form_ = nullptr;
  TLintrexHolder* holder_ = nullptr;
  QDesignerTaskMenuExtension* editor_ = nullptr;
  int shown_ = 0;
  bool sawGlobal_ = false;
};

// The plugin linked into the test is the only one of ours Designer has, although a copy stands
// where Qt looks for plugins (QT_PLUGIN_PATH here; an installed package's copy in Qt's plugin
// folder): with two, a form's components could come from another copy of the library.
TEST_F(DesignerCore, LoadsNoPluginOfOursBesidesTheOneLinkedIn) {
  ASSERT_EQ(qgetenv("QT_PLUGIN_PATH"), QByteArray(KELMORA_STRAY_PLUGINS));
  for (QObject* plugin : core_->pluginInstances())
    EXPECT_FALSE(plugin->inherits("TLintrexPlugin")) << "a second copy of the plugin was loaded";
}

TEST_F(DesignerCore, ComponentSitsOnItsOwnWidgetBoxPage) {
  QDesignerWidgetDataBaseInterface* database = core_->widgetDataBase();
  const int index = database->indexOfClassName(QStringLiteral("TLintrexHolder"));
  ASSERT_GE(index, 0);
  QDesignerWidgetDataBaseItemInterface* item = database->item(index);
  EXPECT_EQ(item->group(), QStringLiteral("Kelmora"));
  EXPECT_EQ(item->includeFile(), QStringLiteral("kelmora/lintrexholder.h"));
  EXPECT_TRUE(item->isCustom());
  EXPECT_FALSE(item->isContainer());

  QDesignerWidgetBoxInterface* box = core_->widgetBox();
  ASSERT_NE(box, nullptr);
  bool found = false;
  for (int c = 0; c < box->categoryCount(); ++c) {
    const QDesignerWidgetBoxInterface::Category category = box->category(c);
    if (category.name() != QStringLiteral("Kelmora"))
      continue;
    ASSERT_EQ(category.widgetCount(), 1);
    EXPECT_EQ(category.widget(0).name(), QStringLiteral("TLintrexHolder"));
    found = true;
  }
  EXPECT_TRUE(found);
}

TEST_F(DesignerCore, PropertyEditorShowsTheComponentsPropertiesAsTheirOwnGroup) {
  auto* sheet = qt_extension<QDesignerPropertySheetExtension*>(core_->extensionManager(), holder_);
  ASSERT_NE(sheet, nullptr);
  for (const char* name :
       {"baudrate", "bytesize", "parity", "stopbits", "port", "messageBoxes", "connect"}) {
    SCOPED_TRACE(name);
    const int index = sheet->indexOf(QString::fromLatin1(name));
    ASSERT_GE(index, 0);
    EXPECT_TRUE(sheet->isVisible(index));
    EXPECT_EQ(sheet->propertyGroup(index), QStringLiteral("TLintrexHolder"));
  }
  // Values read from the form file are the changed ones, written back when it is saved.
  EXPECT_TRUE(sheet->isChanged(sheet->indexOf(QStringLiteral("baudrate"))));
  EXPECT_FALSE(sheet->isChanged(sheet->indexOf(QStringLiteral("port"))));
}

TEST_F(DesignerCore, EditIsTheOnlyActionAndThePreferredOne) {
  ASSERT_NE(editor_->preferredEditAction(), nullptr);
  EXPECT_EQ(editor_->taskActions(), QList<QAction*>{editor_->preferredEditAction()});
  EXPECT_EQ(editor_->preferredEditAction()->objectName(), QStringLiteral("Edit"));
}

TEST_F(DesignerCore, OkStoresAllFiveIntoTheFormAsOneUndoableChange) {
  const std::vector<int> before = Settings();
  ASSERT_EQ(before, (std::vector<int>{0, TLintrex::BR9600, TLintrex::EIGHT, TLintrex::ONEBIT,
                                      TLintrex::NONEP}));
  const int undoBefore = form_->commandHistory()->count();
  RunEdit([](Dlg& dlg) {
    // The dialog opens with the component's settings selected.
    EXPECT_EQ(dlg.cbport->currentText(), QStringLiteral("COM1"));
    EXPECT_EQ(dlg.cbbaud->currentText(), QStringLiteral("9600"));
    EXPECT_EQ(dlg.cbdata->currentText(), QStringLiteral("8"));
    EXPECT_EQ(dlg.cbstop->currentText(), QStringLiteral("1"));
    EXPECT_EQ(dlg.cbparity->currentText(), QStringLiteral("NONE"));
    dlg.cbport->setCurrentIndex(11);   // COM12: beyond the port enumeration's names
    dlg.cbbaud->setCurrentIndex(5);    // 57600
    dlg.cbdata->setCurrentIndex(0);    // 4
    dlg.cbstop->setCurrentIndex(1);    // 1.5
    dlg.cbparity->setCurrentIndex(3);  // ODD
    return Dlg::mrOk;
  });
  EXPECT_EQ(shown_, 1);
  EXPECT_TRUE(sawGlobal_);
  const std::vector<int> after = {11, TLintrex::BR57600, TLintrex::FOUR, TLintrex::ONE5BITS,
                                  TLintrex::ODD};
  EXPECT_EQ(Settings(), after);
  EXPECT_EQ(holder_->lintrex()->portname(), QStringLiteral("COM12"));
  EXPECT_TRUE(form_->isDirty());
  EXPECT_EQ(form_->commandHistory()->count(), undoBefore + 1);

  // The saved form carries the new settings; bytesize is back at its default, FOUR, which the
  // form still stores because it was set.
  const QString saved = form_->contents();
  for (const char* value : {"TLintrexHolder::COM12", "TLintrex::BR57600", "TLintrex::FOUR",
                            "TLintrex::ONE5BITS", "TLintrex::ODD"}) {
    EXPECT_TRUE(saved.contains(QString::fromLatin1(value))) << value;
  }
  EXPECT_FALSE(saved.contains(QStringLiteral("name=\"connect\"")));

  form_->commandHistory()->undo();
  EXPECT_EQ(Settings(), before);
  EXPECT_FALSE(form_->isDirty());
  form_->commandHistory()->redo();
  EXPECT_EQ(Settings(), after);
}

// Cancel, Esc and the close box all end the dialog with the same result; whatever was chosen
// in the lists is dropped.
TEST_F(DesignerCore, CancelChangesNothingAndLeavesTheFormUnmodified) {
  const std::vector<int> before = Settings();
  const int undoBefore = form_->commandHistory()->count();
  RunEdit([](Dlg& dlg) {
    dlg.cbport->setCurrentIndex(5);
    dlg.cbbaud->setCurrentIndex(0);
    dlg.cbparity->setCurrentIndex(0);
    dlg.reject();
    return dlg.result();
  });
  EXPECT_EQ(shown_, 1);
  EXPECT_EQ(Settings(), before);
  EXPECT_FALSE(form_->isDirty());
  EXPECT_EQ(form_->commandHistory()->count(), undoBefore);
}

// OK without a change marks the form modified, and Designer's form window shows that: its
// title's "*" follows the undo stack, so the mark is a step of its own that changes nothing
// in the form file and that Undo takes back. The title and the question on closing agree.
TEST_F(DesignerCore, OkWithoutChangesMarksTheFormModifiedWhereDesignerShowsIt) {
  const std::vector<int> before = Settings();
  const QString contents = form_->contents();
  const int undoBefore = form_->commandHistory()->count();
  TFormTitle title(form_);
  RunEdit([](Dlg&) { return Dlg::mrOk; });
  EXPECT_EQ(Settings(), before);
  EXPECT_TRUE(form_->isDirty());  // what closing asks about
  EXPECT_TRUE(title.modified());  // what the title shows
  EXPECT_EQ(form_->commandHistory()->count(), undoBefore + 1);
  EXPECT_FALSE(form_->commandHistory()->isClean());
  EXPECT_EQ(form_->contents(), contents);

  form_->commandHistory()->undo();
  EXPECT_FALSE(form_->isDirty());
  EXPECT_FALSE(title.modified());
  EXPECT_EQ(Settings(), before);
}

TEST_F(DesignerCore, CancelLeavesTheTitleAsItWas) {
  TFormTitle title(form_);
  RunEdit([](Dlg& dlg) {
    dlg.cbbaud->setCurrentIndex(0);
    dlg.reject();
    return dlg.result();
  });
  EXPECT_FALSE(form_->isDirty());
  EXPECT_FALSE(title.modified());
  EXPECT_EQ(title.updates, 0);
}

// A list typed over has no selection: its setting keeps its value, the others are stored.
TEST_F(DesignerCore, ListWithoutSelectionKeepsItsSetting) {
  RunEdit([](Dlg& dlg) {
    dlg.cbdata->setCurrentIndex(-1);
    dlg.cbparity->setCurrentIndex(1);  // MARK
    return Dlg::mrOk;
  });
  EXPECT_EQ(holder_->bytesize(), TLintrex::EIGHT);
  EXPECT_EQ(holder_->parity(), TLintrex::MARK);
}

// While a form is designed, `connect` is a value stored in the form and nothing more: ticking
// it in the property editor, or opening a form where it is ticked, opens no port (the device
// stays free for the program being designed) and shows no box; the saved form keeps the tick.
TEST_F(DesignerCore, ConnectIsOnlyStoredWhileAFormIsDesigned) {
  TFakeOpener opener;
  auto* sheet = qt_extension<QDesignerPropertySheetExtension*>(core_->extensionManager(), holder_);
  ASSERT_NE(sheet, nullptr);
  const int connect = sheet->indexOf(QStringLiteral("connect"));
  ASSERT_GE(connect, 0);
  form_->cursor()->setWidgetProperty(holder_, QStringLiteral("connect"), true);
  EXPECT_TRUE(sheet->property(connect).toBool());
  EXPECT_TRUE(holder_->connect());
  EXPECT_FALSE(holder_->lintrex()->connect());
  EXPECT_TRUE(opener.names.empty()) << "a port was opened: " << opener.names.front();
  EXPECT_TRUE(MessageBoxes().empty());

  // The editor runs on the stored value too, and the tick survives a save and a reload.
  RunEdit([](Dlg& dlg) {
    dlg.cbbaud->setCurrentIndex(4);  // 38400
    return Dlg::mrOk;
  });
  EXPECT_EQ(holder_->baudrate(), TLintrex::BR38400);
  const QString saved = form_->contents();
  EXPECT_TRUE(saved.contains(QStringLiteral("<bool>true</bool>"))) << saved.toStdString();
  form_->setContents(saved);
  auto* reloaded = form_->mainContainer()->findChild<TLintrexHolder*>(QStringLiteral("lx"));
  ASSERT_NE(reloaded, nullptr);
  EXPECT_TRUE(reloaded->connect());
  EXPECT_FALSE(reloaded->lintrex()->connect());

  form_->cursor()->setWidgetProperty(reloaded, QStringLiteral("connect"), false);
  EXPECT_FALSE(reloaded->connect());
  EXPECT_TRUE(opener.names.empty());
  EXPECT_TRUE(MessageBoxes().empty());
}

// A component dropped from the widget box starts as the program's own window has it, which a
// Linux driver takes: COM1, 9600 baud, 8 data bits, no parity, one stop bit (the component's
// zero values would ask for 4 data bits and even parity).
TEST_F(DesignerCore, ANewComponentStartsAtCom1And9600EightNoneOne) {
  QDesignerWidgetBoxInterface* box = core_->widgetBox();
  QString dom;
  for (int c = 0; c < box->categoryCount(); ++c) {
    const QDesignerWidgetBoxInterface::Category category = box->category(c);
    for (int w = 0; w < category.widgetCount(); ++w) {
      if (category.widget(w).name() == QStringLiteral("TLintrexHolder"))
        dom = category.widget(w).domXml();
    }
  }
  ASSERT_FALSE(dom.isEmpty());
  // What a drop does: the widget box's XML becomes a widget of the form.
  const int start = dom.indexOf(QStringLiteral("<widget"));
  const int end = dom.lastIndexOf(QStringLiteral("</ui>"));
  ASSERT_GE(start, 0);
  QString form = QString::fromUtf8(kForm);
  const int lx = form.indexOf(QStringLiteral("  <widget class=\"TLintrexHolder\""));
  const int lxEnd = form.indexOf(QStringLiteral("</widget>"), lx) + 9;
  form.replace(lx, lxEnd - lx, dom.mid(start, (end > start ? end : dom.size()) - start));
  form_->setContents(form);
  auto* dropped = form_->mainContainer()->findChild<TLintrexHolder*>(QStringLiteral("lx"));
  ASSERT_NE(dropped, nullptr);
  EXPECT_EQ(dropped->port(), TLintrexHolder::COM1);
  EXPECT_EQ(dropped->baudrate(), TLintrex::BR9600);
  EXPECT_EQ(dropped->bytesize(), TLintrex::EIGHT);
  EXPECT_EQ(dropped->parity(), TLintrex::NONEP);
  EXPECT_EQ(dropped->stopbits(), TLintrex::ONEBIT);
  EXPECT_FALSE(dropped->connect());
  // The component built outside Designer keeps its own zero values.
  TLintrexHolder plain;
  EXPECT_EQ(plain.bytesize(), TLintrex::FOUR);
  EXPECT_EQ(plain.parity(), TLintrex::EVEN);
}

}  // namespace

namespace {

// The example's form is one that Designer saved: loaded and saved again it comes out the same,
// with the component's properties as Designer writes them (stdset="0" where a property has no
// setter of the standard name). KELMORA_SAVE_EXAMPLE_FORM=1 writes Designer's version back.
TEST_F(DesignerCore, TheExampleFormIsAsDesignerSavesIt) {
  const QString path = QStringLiteral(KELMORA_SOURCE_DIR "/examples/serialform/serialform.ui");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  const QString stored = QString::fromUtf8(file.readAll());
  file.close();
  // A form window of its own, as Designer opens each file in one.
  QDesignerFormWindowInterface* example = core_->formWindowManager()->createFormWindow(nullptr);
  example->setContents(stored);
  const QString saved = example->contents();
  if (qEnvironmentVariableIntValue("KELMORA_SAVE_EXAMPLE_FORM") == 1) {
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(saved.toUtf8());
  }
  EXPECT_EQ(saved.toStdString(), stored.toStdString());
  // What a program built from it relies on: the settings and no port opened by the form.
  auto* lx = example->mainContainer()->findChild<TLintrexHolder*>(QStringLiteral("lx"));
  ASSERT_NE(lx, nullptr);
  EXPECT_EQ(lx->parity(), TLintrex::ODD);
  EXPECT_FALSE(lx->messageBoxes());
  EXPECT_FALSE(saved.contains(QStringLiteral("name=\"connect\"")));
  delete example;
}

}  // namespace
