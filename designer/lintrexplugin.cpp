#include "lintrexplugin.h"

#include <QIcon>
#include <QtDesigner/QDesignerFormEditorInterface>
#include <QtDesigner/QDesignerTaskMenuExtension>
#include <QtDesigner/QExtensionManager>

#include "Lintrexeditor.h"
#include "kelmora/lintrexholder.h"

void Register(QDesignerFormEditorInterface* core) {
  QExtensionManager* manager = core->extensionManager();
  manager->registerExtensions(new TLintrexEditorFactory(manager),
                              Q_TYPEID(QDesignerTaskMenuExtension));
}

TLintrexPlugin::TLintrexPlugin(QObject* parent) : QObject(parent) {}

QString TLintrexPlugin::name() const {
  return QStringLiteral("TLintrexHolder");
}

QString TLintrexPlugin::group() const {
  return QStringLiteral("Kelmora");
}

QString TLintrexPlugin::toolTip() const {
  return QStringLiteral("TLintrex serial port component");
}

QString TLintrexPlugin::whatsThis() const {
  return QStringLiteral(
      "Carries one TLintrex serial port component on a form; invisible at run time. "
      "Double-click it to choose the port settings.");
}

QString TLintrexPlugin::includeFile() const {
  return QStringLiteral("kelmora/lintrexholder.h");
}

QIcon TLintrexPlugin::icon() const {
  return QIcon(TLintrexHolder::icon(TLintrexHolder::kIconSize));
}

QWidget* TLintrexPlugin::createWidget(QWidget* parent) {
  auto* holder = new TLintrexHolder(parent);
  holder->setDesignTime(true);
  return holder;
}

void TLintrexPlugin::initialize(QDesignerFormEditorInterface* core) {
  if (initialized_)
    return;
  Register(core);
  initialized_ = true;
}

QString TLintrexPlugin::domXml() const {
  return QStringLiteral(
      "<ui language=\"c++\">\n"
      // A new component starts as the program's own window has it: COM1 at 9600 baud, 8 data
      // bits, no parity, one stop bit (the first two and the last are the defaults), which
      // every Linux driver takes; the constructor's zero values (4 data bits) it does not.
      " <widget class=\"TLintrexHolder\" name=\"lx\">\n"
      "  <property name=\"baudrate\"><enum>TLintrex::BR9600</enum></property>\n"
      "  <property name=\"bytesize\"><enum>TLintrex::EIGHT</enum></property>\n"
      "  <property name=\"parity\"><enum>TLintrex::NONEP</enum></property>\n"
      " </widget>\n"
      "</ui>\n");
}
