/*
 * Keeps each workspace as one INI file named after it. The main section holds the number of ports,
 * and numbered sections hold one port each, shared between the keys written here and those the
 * callbacks add. Panes and the merged view have sections of their own. Save and Load check the
 * name before making a path of it, and turn an EKvIniError into a failed result with its text in
 * `why`, which may be null.
 */
#include "workspace/KvWorkspace.h"

#include "formats/KvDataDir.h"
#include "formats/KvIni.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {
const QString kMain = QStringLiteral("Workspace");
const QString kSuffix = QStringLiteral(".ini");
const QString kPanes = QStringLiteral("Panes");
const QString kMerged = QStringLiteral("Merged");

// Sections count from 1 while indexes count from 0: index 0 is Port1.
QString PortSection(size_t k) {
    return QStringLiteral("Port%1").arg(k + 1);
}
} // namespace

// Only the path is put together here; the folder is prepared at the first Save.
TKvWorkspaces::TKvWorkspaces(QString dataDir)
    : FDir(std::move(dataDir) + QStringLiteral("Workspaces/")) {}

QStringList TKvWorkspaces::Names() const {
    QStringList out;
    // Only the last suffix is taken off, so rack.v2.ini is listed as rack.v2. A folder that does
    // not exist yet gives an empty list.
    for (const QFileInfo& f :
         QDir(FDir).entryInfoList({QLatin1Char('*') + kSuffix}, QDir::Files, QDir::Name))
        out << f.completeBaseName();
    return out;
}

// The name is refused, not repaired, when either file name helper would change it. What the user
// typed is therefore what Names lists afterwards.
bool TKvWorkspaces::ValidName(const QString& name) {
    return !name.trimmed().isEmpty() && name == KvSafeFileName(name) &&
           KvFitFileName(name, kSuffix) == name + kSuffix;
}

QString TKvWorkspaces::FileOf(const QString& name) const {
    return FDir + name + kSuffix;
}

bool TKvWorkspaces::Save(const QString& name, const TKvWorkspace& ws, const TWritePort& writePort,
                         QString* why) const {
    if (!ValidName(name)) {
        if (why)
            *why = QStringLiteral("not a name a file can have: ") + name;
        return false;
    }
    if (const QString problem = KvPrepareFolder(FDir); !problem.isEmpty()) {
        if (why)
            *why = problem;
        return false;
    }
    try {
        // Written afresh: a port no longer in the workspace leaves no section.
        TKvIniFile ini(FileOf(name));
        // The old count has to be read before its section is erased, since it tells which port
        // sections exist. Going from three ports to one erases Port1 to Port3 and writes only
        // Port1. The clamp keeps a damaged count from driving a huge or negative loop.
        const int before = std::clamp(ini.ReadInteger(kMain, QStringLiteral("Ports"), 0), 0, 256);
        for (int k = 0; k < before; ++k)
            ini.EraseSection(PortSection(size_t(k)));
        ini.EraseSection(kMain);
        ini.WriteInteger(kMain, QStringLiteral("Ports"), int(ws.Ports.size()));
        for (size_t k = 0; k < ws.Ports.size(); ++k) {
            const TKvWorkspacePort& p = ws.Ports[k];
            const QString s = PortSection(k);
            ini.WriteString(s, QStringLiteral("Name"), KvIniQuoted(p.Name));
            ini.WriteInteger(s, QStringLiteral("ReceiveFormat"), p.ReceiveFormat);
            ini.WriteInteger(s, QStringLiteral("SendFormat"), p.SendFormat);
            ini.WriteBool(s, QStringLiteral("ShowDate"), p.ShowDate);
            ini.WriteBool(s, QStringLiteral("ShowTime"), p.ShowTime);
            ini.WriteBool(s, QStringLiteral("ShowLineNumber"), p.ShowLineNumber);
            ini.WriteBool(s, QStringLiteral("ShowSent"), p.ShowSent);
            ini.WriteBool(s, QStringLiteral("HexText"), p.HexText);
            // Runs after the section was erased and its common keys written, so the callback adds
            // to a fresh section and must not reuse those key names.
            if (writePort)
                writePort(ini, s, k);
        }
        // With no layout given, a section left from an earlier save would come back on Load.
        if (ws.Panes)
            ws.Panes->Store(ini, kPanes);
        else
            ini.EraseSection(kPanes);
        // Erased first, or a shorter list would leave higher numbered keys of the old one behind.
        ini.EraseSection(kMerged);
        ini.WriteInteger(kMerged, QStringLiteral("Ports"), int(ws.Merged.size()));
        for (int k = 0; k < ws.Merged.size(); ++k)
            ini.WriteString(kMerged, QStringLiteral("Port%1").arg(k + 1),
                            KvIniQuoted(ws.Merged[k]));
        // Last, once all sections are filled, and inside the try so that an EKvIniError from it is
        // reported like the others.
        ini.UpdateFile();
    } catch (const EKvIniError& e) {
        if (why)
            *why = e.described();
        return false;
    }
    return true;
}

std::optional<TKvWorkspace> TKvWorkspaces::Load(const QString& name, const TReadPort& readPort,
                                                QString* why) const {
    // A missing file is told apart here from a workspace that exists but holds no ports.
    if (!ValidName(name) || !QFileInfo(FileOf(name)).isFile()) {
        if (why)
            *why = QStringLiteral("no workspace named ") + name;
        return std::nullopt;
    }
    try {
        const TKvIniFile ini(FileOf(name));
        TKvWorkspace ws;
        // A count beyond what a window opens is not believed.
        const int ports = std::clamp(ini.ReadInteger(kMain, QStringLiteral("Ports"), 0), 0, 256);
        for (int k = 0; k < ports; ++k) {
            const QString s = PortSection(size_t(k));
            TKvWorkspacePort p;
            p.Name = KvIniUnquoted(ini.ReadString(s, QStringLiteral("Name"), QString()));
            // A nameless section is skipped, so positions in ws.Ports can differ from section
            // numbers: with Port2 nameless, Port3 lands at index 1. That is why the callback gets
            // the section and not an index.
            if (p.Name.isEmpty())
                continue;
            p.ReceiveFormat = ini.ReadInteger(s, QStringLiteral("ReceiveFormat"), 0);
            p.SendFormat = ini.ReadInteger(s, QStringLiteral("SendFormat"), 0);
            p.ShowDate = ini.ReadBool(s, QStringLiteral("ShowDate"), false);
            p.ShowTime = ini.ReadBool(s, QStringLiteral("ShowTime"), false);
            p.ShowLineNumber = ini.ReadBool(s, QStringLiteral("ShowLineNumber"), false);
            p.ShowSent = ini.ReadBool(s, QStringLiteral("ShowSent"), false);
            p.HexText = ini.ReadBool(s, QStringLiteral("HexText"), false);
            // Called once p is filled, so the callback can find the port by its name.
            if (readPort)
                readPort(ini, s, p);
            ws.Ports.push_back(p);
        }
        // Without the section Panes stays unset, which a caller can tell from a stored single
        // pane; TKvPaneLayout::Load alone would give one pane for both.
        if (ini.SectionExists(kPanes))
            ws.Panes = TKvPaneLayout::Load(ini, kPanes);
        const int merged = std::clamp(ini.ReadInteger(kMerged, QStringLiteral("Ports"), 0), 0, 256);
        for (int k = 0; k < merged; ++k) {
            const QString port = KvIniUnquoted(
                ini.ReadString(kMerged, QStringLiteral("Port%1").arg(k + 1), QString()));
            // Blank entries and repeats are dropped, ignoring case, and the first spelling is
            // kept.
            if (!port.isEmpty() && !ws.Merged.contains(port, Qt::CaseInsensitive))
                ws.Merged << port;
        }
        return ws;
    } catch (const EKvIniError& e) {
        if (why)
            *why = e.described();
        return std::nullopt;
    }
}
