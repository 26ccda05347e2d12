/*
 * Puts a check of the port object's connection in front of each script operation and then passes
 * it on: bytes, DTR and RTS to the port object, break, modem state and line settings to the base
 * class. An operation answers with an error text, empty for success, except Modem, which returns
 * an optional and puts the text in `why`.
 */
#include "port/KvPortScriptPort.h"

#include "port/KvComPortObj.h"
#include "port/KvLineControl.h"

TKvPortScriptPort::TKvPortScriptPort(TKvComPortObj* port, const QString& name, QObject* parent)
    : TKvComScriptPort(port, name, parent), FObj(port) {}

QString TKvPortScriptPort::NotOpen() const {
    return QStringLiteral("%1 is not open").arg(Name());
}

QString TKvPortScriptPort::Send(const QByteArray& bytes) {
    if (!FObj->Connected())
        return NotOpen();
    // Tested after the connection, so an empty send on a closed port is still an error.
    if (bytes.isEmpty())
        return QString();
    // The port object says in its log why a write failed.
    if (!FObj->VeskComSendBuffer(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                 int32_t(bytes.size())))
        return QStringLiteral("cannot send to %1").arg(Name());
    return QString();
}

QString TKvPortScriptPort::SetDtr(bool on) {
    if (!FObj->Connected())
        return NotOpen();
    return FObj->LineControl()->SetDtr(on)
               ? QString()
               : QStringLiteral("cannot set DTR of %1: %2").arg(Name(), FObj->LastError());
}

QString TKvPortScriptPort::SetRts(bool on) {
    if (!FObj->Connected())
        return NotOpen();
    return FObj->LineControl()->SetRts(on)
               ? QString()
               : QStringLiteral("cannot set RTS of %1: %2").arg(Name(), FObj->LastError());
}

QString TKvPortScriptPort::SetBreak(bool on) {
    // Turning break off on a closed port counts as success; only turning it on is refused.
    if (!FObj->Connected())
        return on ? NotOpen() : QString();
    return TKvComScriptPort::SetBreak(on);
}

std::optional<TKvModemState> TKvPortScriptPort::Modem(QString* why) {
    if (!FObj->Connected()) {
        if (why)
            *why = NotOpen();
        return std::nullopt;
    }
    return TKvComScriptPort::Modem(why);
}

QString TKvPortScriptPort::SetLine(const TKvScriptLine& line) {
    if (!FObj->Connected())
        return NotOpen();
    return TKvComScriptPort::SetLine(line);
}
