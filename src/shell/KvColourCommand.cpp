/*
 * Puts two checkable colour choices on a port's menu and keeps them in that port's settings file.
 * Load() reads the stored values into the port, and AddTo() shows the port's current values as
 * ticks. A toggle runs Set() or SetKeep(), which change the port first and then go through Save(),
 * so a failed write leaves the choice in force for the session.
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
const QString kKeepName = QStringLiteral("KeepColourCodes");
} // namespace

TKvColourCommand::TKvColourCommand(QObject* parent,
                                   std::function<QString(const QString&)> settingsFileOf)
    : QObject(parent), FSettingsFileOf(std::move(settingsFileOf)) {}

void TKvColourCommand::Load(TKvComPortObj* obj) {
    if (!obj)
        return;
    const QString file = FSettingsFileOf(obj->ComportFullName());
    obj->SetInterpretColours(KvLoadTerminalOption(file, kInterpretColours));
    obj->SetKeepColourCodes(KvLoadTerminalOption(file, kKeepColourCodes));
}

void TKvColourCommand::AddTo(QMenu* menu, TKvComPortObj* obj) {
    if (!menu || !obj)
        return;
    // actions() returns its own list, so deleting an action, which also takes it off the menu,
    // does not disturb the loop.
    for (QAction* a : menu->actions())
        if (a->objectName() == kName || a->objectName() == kKeepName)
            delete a;
    const TKvExtraCaptions& c = TKvExtraLanguage::Instance()->Captions();
    // The menu can outlive the port: the pointer turns null then, and a later toggle does nothing.
    QPointer<TKvComPortObj> port(obj);
    auto add = [&](const QString& caption, const QString& name, bool on, auto set) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(name);
        a->setCheckable(true);
        // Ticked before toggled is connected, or building the menu would itself write the settings
        // file.
        a->setChecked(on);
        connect(a, &QAction::toggled, this, [this, port, set](bool checked) {
            if (port)
                (this->*set)(port, checked);
        });
    };
    add(c.InterpretColours, kName, obj->InterpretColours(), &TKvColourCommand::Set);
    add(c.KeepColourCodes, kKeepName, obj->KeepColourCodes(), &TKvColourCommand::SetKeep);
}

void TKvColourCommand::Set(TKvComPortObj* obj, bool on) {
    obj->SetInterpretColours(on);
    Save(obj, kInterpretColours, on);
}

void TKvColourCommand::SetKeep(TKvComPortObj* obj, bool on) {
    obj->SetKeepColourCodes(on);
    Save(obj, kKeepColourCodes, on);
}

void TKvColourCommand::Save(TKvComPortObj* obj, const TKvTerminalOption& option, bool on) {
    QString why;
    if (!KvSaveTerminalOption(FSettingsFileOf(obj->ComportFullName()), option, on, &why))
        obj->Log(TKvExtraLanguage::Instance()->Captions().ColoursNotSaved.arg(why));
}
