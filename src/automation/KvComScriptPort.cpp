/*
 * Passes a script's requests straight to a TComPort and answers in text: an empty string means
 * success, anything else is the error to show. An exception from a write becomes such text too,
 * while the modem lines come back as a value, or as nullopt with a reason.
 */
#include "automation/KvComScriptPort.h"

#include "platform/KvLineSettings.h"
#include "platform/TComPort.h"

TKvComScriptPort::TKvComScriptPort(TComPort* port, const QString& name, QObject* parent)
    : QObject(parent), FPort(port), FName(name) {}

QString TKvComScriptPort::Send(const QByteArray& bytes) {
    // Nothing to send counts as success, even on a closed port, since the port is not asked.
    if (bytes.isEmpty())
        return QString();
    try {
        FPort->Write(bytes.constData(), int(bytes.size()));
    } catch (const EComPort& e) {
        return QStringLiteral("cannot send to %1: %2").arg(FName, e.Message());
    }
    return QString();
}

QString TKvComScriptPort::SetDtr(bool on) {
    return FPort->SetDtr(on)
               ? QString()
               : QStringLiteral("cannot set DTR of %1: %2").arg(FName, FPort->LastError());
}

QString TKvComScriptPort::SetRts(bool on) {
    return FPort->SetRts(on)
               ? QString()
               : QStringLiteral("cannot set RTS of %1: %2").arg(FName, FPort->LastError());
}

QString TKvComScriptPort::SetBreak(bool on) {
    return FPort->SetBreak(on)
               ? QString()
               : QStringLiteral("cannot send a break on %1: %2").arg(FName, FPort->LastError());
}

std::optional<TKvModemState> TKvComScriptPort::Modem(QString* why) {
    // No source is taken to mean a closed port.
    const auto source = FPort->ModemSource();
    if (!source) {
        if (why)
            *why = QStringLiteral("%1 is not open").arg(FName);
        return std::nullopt;
    }
    return source->Read(why);
}

QString TKvComScriptPort::SetLine(const TKvScriptLine& l) {
    KvApplyLineSettings(*FPort, l);
    return QString();
}
