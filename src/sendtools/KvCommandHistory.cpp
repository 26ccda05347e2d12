/*
 * Keeps the sent lines oldest first and moves through them with one index, FWalk, which is -1
 * outside a walk. Older starts a walk and saves the unfinished line in FDraft; Newer gives it back
 * after the newest entry. Changing the list goes through Add, which ends the walk, since the index
 * would no longer fit the entries. Load and Save map the list to keys numbered from 1.
 */
#include "sendtools/KvCommandHistory.h"

#include "formats/KvIni.h"

#include <algorithm>

namespace {
const QString kSection = QStringLiteral("CommandInput");
const QString kEnding = QStringLiteral("Ending");
const QString kCount = QStringLiteral("Count");
} // namespace

TKvCommandHistory::TKvCommandHistory(int limit) : FLimit(std::max(1, limit)) {}

// Goes through Add so that duplicates, empty lines and the limit are treated as for sent lines.
void TKvCommandHistory::SetEntries(const QStringList& entries) {
    FEntries.clear();
    for (const QString& e : entries)
        Add(e);
    EndWalk();
}

void TKvCommandHistory::Add(const QString& line) {
    EndWalk();
    if (line.isEmpty())
        return;
    FEntries.removeAll(line);
    FEntries.append(line);
    if (FEntries.size() > FLimit)
        FEntries.erase(FEntries.begin(), FEntries.begin() + (FEntries.size() - FLimit));
}

bool TKvCommandHistory::Older(const QString& current, QString& line) {
    if (FEntries.isEmpty() || FWalk == 0)
        return false;
    if (FWalk < 0) {
        FDraft = current;
        // Starts one past the newest entry, so the decrement below lands on it: with 3 entries
        // FWalk becomes 3 and entry 2 is shown.
        FWalk = int(FEntries.size());
    }
    line = FEntries.at(--FWalk);
    return true;
}

bool TKvCommandHistory::Newer(QString& line) {
    if (FWalk < 0)
        return false;
    if (++FWalk >= FEntries.size()) {
        line = FDraft;
        EndWalk();
        return true;
    }
    line = FEntries.at(FWalk);
    return true;
}

void TKvCommandHistory::EndWalk() {
    FWalk = -1;
    FDraft.clear();
}

int TKvCommandHistory::Search(const QString& query, int before) const {
    // The loop decrements first, so `before` itself is left out and a repeated search moves on. A
    // value out of range starts at the newest entry.
    int k = before < 0 || before > FEntries.size() ? int(FEntries.size()) : before;
    while (--k >= 0)
        if (FEntries.at(k).contains(query, Qt::CaseInsensitive))
            return k;
    return -1;
}

QString TKvCommandHistory::EndingChars(TEnding e) {
    switch (e) {
    case ecCR:
        return QStringLiteral("\r");
    case ecLF:
        return QStringLiteral("\n");
    case ecCRLF:
        return QStringLiteral("\r\n");
    case ecNone:
        break;
    }
    return QString();
}

QString TKvCommandHistory::EndingName(TEnding e) {
    switch (e) {
    case ecCR:
        return QStringLiteral("CR");
    case ecLF:
        return QStringLiteral("LF");
    case ecCRLF:
        return QStringLiteral("CRLF");
    case ecNone:
        break;
    }
    return QStringLiteral("None");
}

TKvCommandHistory::TEnding TKvCommandHistory::EndingFromName(const QString& name, TEnding def) {
    for (TEnding e : {ecCR, ecLF, ecCRLF, ecNone})
        if (name.compare(EndingName(e), Qt::CaseInsensitive) == 0)
            return e;
    return def;
}

void TKvCommandHistory::Load(const QString& fileName) {
    const TKvIniFile ini(fileName);
    FEnding = EndingFromName(ini.ReadString(kSection, kEnding, QString()), FEnding);
    // -1 tells a missing count from a stored 0: the first keeps the present entries, the second
    // empties the list.
    const int count = ini.ReadInteger(kSection, kCount, -1);
    if (count < 0)
        return;
    QStringList entries;
    for (int k = 1; k <= count; ++k) {
        const QString e = ini.ReadString(kSection, QString::number(k), QString());
        if (!e.isEmpty())
            entries << e;
    }
    SetEntries(entries);
}

void TKvCommandHistory::Save(const QString& fileName) const {
    TKvIniFile ini(fileName);
    // Removes the old numbered keys first; otherwise entries of a longer earlier list would stay
    // in the file.
    ini.EraseSection(kSection);
    ini.WriteString(kSection, kEnding, EndingName(FEnding));
    ini.WriteInteger(kSection, kCount, int(FEntries.size()));
    for (qsizetype k = 0; k < FEntries.size(); ++k)
        ini.WriteString(kSection, QString::number(k + 1), FEntries.at(k));
    ini.UpdateFile();
}
