// The command line of a port, without widgets: the lines sent, walked with
// Up and Down and searched backwards, the line ending that goes after each
// line, and the file that keeps both across restarts.
#pragma once

#include <QString>
#include <QStringList>

class TKvCommandHistory {
public:
    enum TEnding { ecCR, ecLF, ecCRLF, ecNone };
    static constexpr int kDefaultLimit = 500;

    explicit TKvCommandHistory(int limit = kDefaultLimit);

    // Oldest first.
    const QStringList& Entries() const { return FEntries; }
    void SetEntries(const QStringList& entries);
    // A line that was sent: it becomes the newest entry (once: an earlier
    // identical one goes), the oldest fall off past the limit. Empty lines
    // are not kept. Ends a walk.
    void Add(const QString& line);

    // Up: the next older entry, keeping `current` as the line being written
    // when the walk starts; false at the oldest or with no history.
    bool Older(const QString& current, QString& line);
    // Down: the next newer entry, and past the newest the line that was being
    // written; false when not walking.
    bool Newer(QString& line);
    void EndWalk();

    // The newest entry older than `before` (an index; -1: from the newest)
    // that holds `query`, letter case ignored; -1 when none does.
    int Search(const QString& query, int before = -1) const;

    TEnding Ending() const { return FEnding; }
    void SetEnding(TEnding e) { FEnding = e; }
    static QString EndingChars(TEnding e);
    // As stored: "CR", "LF", "CRLF", "None".
    static QString EndingName(TEnding e);
    static TEnding EndingFromName(const QString& name, TEnding def);

    // The file of a port: section [CommandInput], the ending and the entries.
    // Load keeps the present values when the file holds none; Save throws
    // EKvIniError when the file cannot be written.
    void Load(const QString& fileName);
    void Save(const QString& fileName) const;

private:
    int FLimit;
    QStringList FEntries;
    TEnding FEnding = ecCR;
    int FWalk = -1; // index shown while walking, -1: not walking
    QString FDraft;
};
