/*
 * Keeps the number of panes and the port shown in each, without touching a widget. The first pane
 * has no entry in FPorts, so a pane number p from 1 up means FPorts[p - 1], and 0 stands for the
 * tabs. Changes that push a port out of its pane hand its name back, and the caller has to return
 * it to the tabs. Store and Load carry the same state through an INI section.
 */
#include "workspace/KvPaneLayout.h"

#include "formats/KvIni.h"

#include <algorithm>

namespace {
// Port names are compared as the device list compares them.
bool Same(const QString& a, const QString& b) {
    // An empty name matches nothing, or PaneOf of an empty name would find the first unfilled
    // pane.
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}
} // namespace

// Panes are cut from the end, and prepending restores their order. With A, B and C in four panes,
// SetCount(2) removes C, then B, keeps A and returns B, C.
QStringList TKvPaneLayout::SetCount(int n) {
    n = std::clamp(n, 1, kMaxPanes);
    QStringList back;
    while (Count() > n) {
        if (!FPorts.back().isEmpty())
            back.prepend(FPorts.back());
        FPorts.removeLast();
    }
    while (Count() < n)
        FPorts << QString();
    // Sizes made for another number of panes no longer fit, so the split falls back to even.
    if (Sizes.size() != Count())
        Sizes.clear();
    return back;
}

QString TKvPaneLayout::PortIn(int pane) const {
    return pane >= 1 && pane < Count() ? FPorts[pane - 1] : QString();
}

int TKvPaneLayout::PaneOf(const QString& port) const {
    for (int k = 0; k < FPorts.size(); ++k)
        if (Same(FPorts[k], port))
            return k + 1;
    return 0;
}

bool TKvPaneLayout::Assign(const QString& port, int pane, QString* displaced) {
    if (displaced)
        displaced->clear();
    if (port.isEmpty() || pane < 1 || pane >= Count())
        return false;
    // Already there: nothing is displaced, and the name keeps its stored spelling.
    if (Same(FPorts[pane - 1], port))
        return true;
    // The port's former pane is left empty, not swapped. With A in pane 1 and B in pane 2,
    // assigning A to 2 empties pane 1 and reports B as displaced.
    Release(port);
    if (displaced)
        *displaced = FPorts[pane - 1];
    FPorts[pane - 1] = port;
    return true;
}

int TKvPaneLayout::Release(const QString& port) {
    const int pane = PaneOf(port);
    if (pane > 0)
        FPorts[pane - 1].clear();
    return pane;
}

QStringList TKvPaneLayout::Ports() const {
    QStringList out;
    for (const QString& p : FPorts)
        if (!p.isEmpty())
            out << p;
    return out;
}

void TKvPaneLayout::Store(TKvIniFile& ini, const QString& section) const {
    // Otherwise the keys of panes from a larger earlier layout would remain.
    ini.EraseSection(section);
    ini.WriteInteger(section, QStringLiteral("Count"), Count());
    ini.WriteBool(section, QStringLiteral("Vertical"), Vertical);
    QStringList sizes;
    for (int s : Sizes)
        sizes << QString::number(s);
    ini.WriteString(section, QStringLiteral("Sizes"), sizes.join(QLatin1Char(',')));
    // Keys count the tabbed area as the first pane, so PortIn(1) is stored as Pane2.
    for (int k = 1; k < Count(); ++k)
        ini.WriteString(section, QStringLiteral("Pane%1").arg(k + 1), KvIniQuoted(PortIn(k)));
}

TKvPaneLayout TKvPaneLayout::Load(const TKvIniFile& ini, const QString& section) {
    TKvPaneLayout out;
    // SetCount clamps a damaged count: 9 gives four panes, 0 gives one.
    out.SetCount(ini.ReadInteger(section, QStringLiteral("Count"), 1));
    out.Vertical = ini.ReadBool(section, QStringLiteral("Vertical"), false);
    for (int k = 1; k < out.Count(); ++k) {
        const QString port =
            KvIniUnquoted(ini.ReadString(section, QStringLiteral("Pane%1").arg(k + 1), QString()));
        // A file edited by hand may name one port twice: the first pane keeps it.
        if (!port.isEmpty() && out.PaneOf(port) == 0)
            out.FPorts[k - 1] = port;
    }
    const QStringList sizes =
        ini.ReadString(section, QStringLiteral("Sizes"), QString()).split(QLatin1Char(','));
    QList<int> parsed;
    for (const QString& s : sizes) {
        bool ok = false;
        const int v = s.trimmed().toInt(&ok);
        if (!ok || v < 0)
            break;
        parsed << v;
    }
    // Sizes are taken whole or not at all. For three panes, "300,x,200" stops after 300, and one
    // size for three panes leaves the split even.
    if (parsed.size() == out.Count())
        out.Sizes = parsed;
    return out;
}
