// The "Interpret colour codes" and "Keep colour codes" commands that a port's
// menus carry, and the choices kept in the port's settings file.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QMenu;
class TKvComPortObj;
struct TKvTerminalOption;

class TKvColourCommand : public QObject {
    Q_OBJECT
public:
    // `settingsFileOf`: the settings file of a port, by its full name.
    TKvColourCommand(QObject* parent, std::function<QString(const QString&)> settingsFileOf);

    // The choices stored for the port put in force.
    void Load(TKvComPortObj* obj);
    // Adds the checkable commands (named "InterpretColours" and
    // "KeepColourCodes") for `obj`; a menu shown again gets them afresh.
    void AddTo(QMenu* menu, TKvComPortObj* obj);
    // A choice changed: in force at once, kept in the port's settings file;
    // a file that cannot be written is said in the port's log.
    void Set(TKvComPortObj* obj, bool on);
    void SetKeep(TKvComPortObj* obj, bool on);

private:
    std::function<QString(const QString&)> FSettingsFileOf;
    void Save(TKvComPortObj* obj, const TKvTerminalOption& option, bool on);
};
