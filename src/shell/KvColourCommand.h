// The "Interpret colour codes" command that a port's menus carry, and the
// choice kept in the port's settings file.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QMenu;
class TKvComPortObj;

class TKvColourCommand : public QObject {
    Q_OBJECT
public:
    // `settingsFileOf`: the settings file of a port, by its full name.
    TKvColourCommand(QObject* parent, std::function<QString(const QString&)> settingsFileOf);

    // The choice stored for the port put in force.
    void Load(TKvComPortObj* obj);
    // Adds the checkable command (named "InterpretColours") for `obj`; a menu
    // shown again gets it afresh.
    void AddTo(QMenu* menu, TKvComPortObj* obj);
    // The choice changed: in force at once, kept in the port's settings
    // file; a file that cannot be written is said in the port's log.
    void Set(TKvComPortObj* obj, bool on);

private:
    std::function<QString(const QString&)> FSettingsFileOf;
};
