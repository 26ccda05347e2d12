/*
 * Carries a port's colour choice between its settings file, the port object and a checkable menu
 * entry: Load goes from file to port, a toggle to the port first and then to the file.
 */
#include "shell/KvColourCommand.h"

#include "port/KvComPortObj.h"
#include "port/KvPortColours.h"
#include "shell/KvExtraCaptions.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

namespace {
const QString kName = QStringLiteral("InterpretColours");
}

TKvColourCommand::TKvColourCommand(QObject* parent,
                                   std::function<QString(const QString&)> settingsFileOf)
    : QObject(parent), FSettingsFileOf(std::move(settingsFileOf)) {}

void TKvColourCommand::Load(TKvComPortObj* obj) {
    if (obj)
        obj->SetInterpretColours(KvLoadInterpretColours(FSettingsFileOf(obj->ComportFullName())));
}

void TKvColourCommand::AddTo(QMenu* menu, TKvComPortObj* obj) {
    if (!menu || !obj)
        return;
    for (QAction* a : menu->actions())
        if (a->objectName() == kName)
            delete a;
    const TKvExtraCaptions& c = TKvExtraLanguage::Instance()->Captions();
    QAction* a = menu->addAction(c.InterpretColours);
    a->setObjectName(kName);
    a->setCheckable(true);
    // Checked before the connect below, so showing the current state does not run Set and write
    // the file.
    a->setChecked(obj->InterpretColours());
    QPointer<TKvComPortObj> port(obj);
    connect(a, &QAction::toggled, this, [this, port](bool on) {
        if (port)
            Set(port, on);
    });
}

// obj must not be null; the menu handler tests its guarded pointer first. A failed save leaves the
// new choice in force.
void TKvColourCommand::Set(TKvComPortObj* obj, bool on) {
    obj->SetInterpretColours(on);
    QString why;
    if (!KvSaveInterpretColours(FSettingsFileOf(obj->ComportFullName()), on, &why))
        obj->Log(TKvExtraLanguage::Instance()->Captions().ColoursNotSaved.arg(why));
}
