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
      " <widget class=\"TLintrexHolder\" name=\"lx\"/>\n"
      "</ui>\n");
}
