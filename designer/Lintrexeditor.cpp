#include "Lintrexeditor.h"

#include <QAction>
#include <QUndoCommand>
#include <QUndoStack>
#include <QVariant>
#include <QtDesigner/QDesignerFormWindowCursorInterface>
#include <QtDesigner/QDesignerFormWindowInterface>
#include <vector>

#include "kelmora/Lintrex.h"
#include "kelmora/lintrexholder.h"

namespace {

// One setting on its way from the dialog into the form.
struct TChange {
  const char* property;
  QVariant value;
};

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
  // The component's own setup runs the dialog, on a disconnected copy of its settings, so the
  // dialog runs even while the component on the form is connected, and the chosen settings
  // reach the form below rather than the component directly. setup keeps a setting whose
  // list has no valid selection, so only values within the lists are ever stored.
  TLintrex settings(nullptr);
  TLintrexHolder* component = component_;
  settings.setPort(component->lintrex()->port());
  settings.setBaudrate(component->baudrate());
  settings.setCustombaud(component->custombaud());
  settings.setBytesize(component->bytesize());
  settings.setStopbits(component->stopbits());
  settings.setParity(component->parity());
  // The modal loop serves every event, the form's closing included.
  if (!settings.setup() || component_.isNull())
    return;

  std::vector<TChange> changes;
  addchange(changes, "port", component->port(),
            static_cast<TLintrexHolder::Enum_lx_port>(settings.port()));
  addchange(changes, "baudrate", component->baudrate(), settings.baudrate());
  // After baudrate, whose setter clears it.
  addchange(changes, "custombaud", component->custombaud(), settings.custombaud());
  addchange(changes, "bytesize", component->bytesize(), settings.bytesize());
  addchange(changes, "stopbits", component->stopbits(), settings.stopbits());
  addchange(changes, "parity", component->parity(), settings.parity());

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
