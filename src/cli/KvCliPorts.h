// The ports the command line knows: the window's device list with what the
// system tells of each device, and a PORT argument turned into the device
// or server to open and the name the window keeps its settings under.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

struct TKvCliPortInfo {
    QString Path; // device path, or the URL of a network port
    QString Name; // as the window's device list shows it
    QString Kind; // "serial", "extra" or "network"
    QString ById; // a /dev/serial/by-id link to the device
    QString Vid, Pid, Serial, Description;
};

// Every port the window lists, in its order; network ports from the
// configuration file in `dataDir` (read, never written).
std::vector<TKvCliPortInfo> KvCliListPorts(const QString& dataDir);
QString KvCliPortsText(const std::vector<TKvCliPortInfo>& ports);
QString KvCliPortsJson(const std::vector<TKvCliPortInfo>& ports);

struct TKvCliPortRef {
    QString Open; // what the serial component opens
    QString Name; // the window's name for it: its settings are stored under it
};
// A device path, a link to one, a network URL or a listed name; nothing, and
// why, when it names no port.
std::optional<TKvCliPortRef> KvCliResolvePort(const QString& arg, const QString& dataDir,
                                              QString* why);
// The settings file the window keeps for the port named `name`.
QString KvCliPortSettingsFile(const QString& dataDir, const QString& name);
