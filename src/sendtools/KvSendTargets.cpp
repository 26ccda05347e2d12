#include "sendtools/KvSendTargets.h"

void TKvSendTargets::SetPorts(const QStringList& ports) {
    FPorts = ports;
    QStringList kept;
    for (const QString& p : FTicked)
        if (FPorts.contains(p))
            kept << p;
    FTicked = kept;
}

void TKvSendTargets::SetTicked(const QString& port, bool on) {
    if (on && FPorts.contains(port) && !FTicked.contains(port))
        FTicked << port;
    else if (!on)
        FTicked.removeAll(port);
}

QStringList TKvSendTargets::TickedPorts() const {
    QStringList out;
    for (const QString& p : FPorts)
        if (FTicked.contains(p))
            out << p;
    return out;
}

QStringList TKvSendTargets::Send(const QString& line, const TEndingOf& endingOf,
                                 const TSend& send) const {
    QStringList failed;
    for (const QString& port : TickedPorts())
        if (!send(port, line, endingOf(port)))
            failed << port;
    return failed;
}
