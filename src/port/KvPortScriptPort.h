// A script's port in the window: the port object, its bytes sent through the
// port object's own send path on the window's thread (so a script's sending
// and the window's take turns), DTR and RTS through its line control (so the
// line group shows what the script set).
#pragma once

#include "automation/KvComScriptPort.h"

class TKvComPortObj;

class TKvPortScriptPort : public TKvComScriptPort {
public:
    TKvPortScriptPort(TKvComPortObj* port, const QString& name, QObject* parent = nullptr);

    QString Send(const QByteArray& bytes) override;
    QString SetDtr(bool on) override;
    QString SetRts(bool on) override;
    QString SetBreak(bool on) override;
    std::optional<TKvModemState> Modem(QString* why) override;
    QString SetLine(const TKvScriptLine& line) override;

private:
    TKvComPortObj* FObj;
    QString NotOpen() const;
};
