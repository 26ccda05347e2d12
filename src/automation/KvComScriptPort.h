// A script's port over the serial component, for the command line and tests.
// Lives on the thread of the TComPort it serves; the owner feeds Received()
// from the port's received-bytes event.
#pragma once

#include "automation/KvScriptPort.h"

#include <QObject>

class TComPort;

class TKvComScriptPort : public QObject, public TKvScriptPort {
public:
    // `port` is not owned and must outlive this object.
    TKvComScriptPort(TComPort* port, const QString& name, QObject* parent = nullptr);

    QString Name() const override { return FName; }
    QObject* Context() override { return this; }
    QString Send(const QByteArray& bytes) override;
    QString SetDtr(bool on) override;
    QString SetRts(bool on) override;
    QString SetBreak(bool on) override;
    std::optional<TKvModemState> Modem(QString* why) override;
    QString SetLine(const TKvScriptLine& line) override;
    QByteArray LineEnd() const override { return FLineEnd; }
    // Set before a script starts.
    void SetLineEnd(const QByteArray& end) { FLineEnd = end; }

private:
    TComPort* FPort;
    QString FName;
    QByteArray FLineEnd = QByteArrayLiteral("\r\n");
};
