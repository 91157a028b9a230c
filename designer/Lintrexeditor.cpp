#include "Lintrexeditor.h"

#include <QAction>
#include <QComboBox>
#include <QUndoCommand>
#include <QUndoStack>
#include <QVariant>
#include <QtDesigner/QDesignerFormWindowCursorInterface>
#include <QtDesigner/QDesignerFormWindowInterface>
#include <memory>
#include <vector>

#include "dialogcomsetup.h"
#include "lintrexholder.h"

namespace {

// One setting on its way from the dialog into the form.
struct TChange {
  const char* property;
  QVariant value;
};

// `index` as the new value of a setting whose list has `count` items; outside the list (no
// selection, or a setting that was already out of range when the dialog opened) the setting
// keeps `current`, so only values within the list are ever stored, as setup does.
template <typename E>
E chosen(int index, const QComboBox* list, E current) {
  if (index < 0 || index >= list->count())
    return current;
  return static_cast<E>(index);
}

// Appends the change of `property` from `current` to `next`, if it is one.
template <typename E>
void addchange(std::vector<TChange>& changes, const char* property, E current, E next) {
  if (next != current)
    changes.push_back({property, QVariant::fromValue(next)});
}

}  // namespace

TLintrexEditor::TLintrexEditor(TLintrexHolder* component, QObject* parent)
    : QObject(parent), component_(component), editAction_(new QAction(tr("Edit..."), this)) {
  editAction_->setObjectName(QStringLiteral("Edit"));
  QObject::connect(editAction_, &QAction::triggered, this, &TLintrexEditor::Edit);
}

void TLintrexEditor::Edit() {
  if (component_.isNull())
    return;
  auto dialog = std::make_unique<Tlintrexsetupdlg>(nullptr);
  lintrexsetupdlg = dialog.get();
  struct TReset {
    ~TReset() { lintrexsetupdlg = nullptr; }
  } reset;

  TLintrexHolder* component = component_;
  dialog->putsettings(component->port(), component->baudrate(), component->bytesize(),
                      component->stopbits(), component->parity());
  const int result = dialog->ShowModal();
  // The modal loop serves every event, the form's closing included.
  if (result != Tlintrexsetupdlg::mrOk || component_.isNull())
    return;

  int port = -1, baudrate = -1, bytesize = -1, stopbits = -1, parity = -1;
  dialog->getsettings(&port, &baudrate, &bytesize, &stopbits, &parity);
  std::vector<TChange> changes;
  addchange(changes, "port", component->port(), chosen(port, dialog->cbport, component->port()));
  addchange(changes, "baudrate", component->baudrate(),
            chosen(baudrate, dialog->cbbaud, component->baudrate()));
  addchange(changes, "bytesize", component->bytesize(),
            chosen(bytesize, dialog->cbdata, component->bytesize()));
  addchange(changes, "stopbits", component->stopbits(),
            chosen(stopbits, dialog->cbstop, component->stopbits()));
  addchange(changes, "parity", component->parity(),
            chosen(parity, dialog->cbparity, component->parity()));

  QDesignerFormWindowInterface* form = QDesignerFormWindowInterface::findFormWindow(component);
  if (form == nullptr) {
    // Not on a form (nothing to save or undo): store straight into the component.
    for (const TChange& change : changes)
      component->setProperty(change.property, change.value);
    return;
  }
  const QString step = tr("Edit port settings of '%1'").arg(component->objectName());
  if (changes.empty()) {
    // OK tells the designer that the form has changed, even when no setting did. Designer
    // shows a form as modified (the "*" of its title, the question on closing) from its undo
    // stack, so the mark is a step of its own that changes nothing and that Undo takes back.
    form->commandHistory()->push(new QUndoCommand(step));
    return;
  }
  // Through the form's cursor, so the settings land in the form file, the property editor
  // shows them, the form reads as modified and one undo takes all of them back (and leaves
  // the form as unmodified as it was).
  form->beginCommand(step);
  for (const TChange& change : changes)
    form->cursor()->setWidgetProperty(component, QString::fromLatin1(change.property),
                                      change.value);
  form->endCommand();
}

TLintrexEditorFactory::TLintrexEditorFactory(QExtensionManager* parent)
    : QExtensionFactory(parent) {}

QObject* TLintrexEditorFactory::createExtension(QObject* object, const QString& iid,
                                                QObject* parent) const {
  if (iid != Q_TYPEID(QDesignerTaskMenuExtension))
    return nullptr;
  if (auto* holder = qobject_cast<TLintrexHolder*>(object))
    return new TLintrexEditor(holder, parent);
  return nullptr;
}
