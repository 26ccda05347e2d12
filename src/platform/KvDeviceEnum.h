// Present devices of a class, named as the device list shows them.
#pragma once

#include <QStringList>

// The icon index of the class of serial ports.
constexpr int kPortsIcon = 1;
// Appends the full name of every present device of class `className` (only
// "ports" is known here) to `names`; sets `iconIndex` to the class icon when
// one was appended. Full names end with the device path in parentheses.
void GetDevicesOfClass(const QString& className, QStringList& names, int& iconIndex);

// The entries of KELVARO_EXTRA_PORTS: device paths and network ports
// (rfc2217://HOST:PORT, tcp://HOST:PORT), separated by ':'.
QStringList KvExtraPortEntries();
// The network ports the user added to the list; listed after the local devices.
void KvSetNetworkPorts(const QStringList& urls);
QStringList KvNetworkPorts();
// The list in and out of the configuration file (section "NetworkPorts").
void KvLoadNetworkPorts(const class TKvIniFile& ini);
void KvSaveNetworkPorts(class TKvIniFile& ini);
// The full name of a network port in the device list.
QString KvNetworkPortName(const QString& url);
