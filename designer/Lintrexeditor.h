// TLintrexEditor: the component editor of a TLintrex placed on a form in Qt Designer. Its one
// action, Edit (also what a double-click runs), shows the port settings dialog for the
// component and stores the chosen settings into the form.
#pragma once

#include <QPointer>
#include <QtDesigner/QDesignerTaskMenuExtension>
#include <QtDesigner/QExtensionFactory>

#include "kelmora/lintrexholder.h"

class QAction;

class TLintrexEditor : public QObject, public QDesignerTaskMenuExtension {
  Q_OBJECT
  Q_INTERFACES(QDesignerTaskMenuExtension)

 public:
  TLintrexEditor(TLintrexHolder* component, QObject* parent);

  QAction* preferredEditAction() const override { return editAction_; }
  QList<QAction*> taskActions() const override { return {editAction_}; }

  // Runs the settings dialog preselected with the component's settings; OK stores the five
  // settings as one undoable change of the form and marks the form modified, anything else
  // changes nothing. Runs whether or not the component is connected.
  void Edit();

 private:
  QPointer<TLintrexHolder> component_;
  QAction* editAction_;
};

// Hands Designer a TLintrexEditor for every TLintrexHolder it asks about.
class TLintrexEditorFactory : public QExtensionFactory {
  Q_OBJECT

 public:
  explicit TLintrexEditorFactory(QExtensionManager* parent);

 protected:
  QObject* createExtension(QObject* object, const QString& iid, QObject* parent) const override;
};
