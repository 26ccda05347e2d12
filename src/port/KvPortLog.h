// A port's log file, written as the log grows.
//
// Lines that can no longer change are appended once; only the open end of
// the log (its last line with text and the blank lines after it, which the
// view may still trim or extend) is written again at each save. A save, the
// one at exit too, then costs what arrived since the last one.
#pragma once

#include "logmodel/KvLineStore.h"

#include <QByteArray>
#include <QString>

class TKvPortLog {
public:
    // Logs the store's lines from `firstLine` on into `path`. The same file
    // again (the port opened once more) goes on after what it holds; another
    // one is started afresh.
    void Begin(const QString& path, qsizetype firstLine);
    bool Active() const { return !FPath.isEmpty(); }
    QString Path() const { return FPath; }
    // The view was cleared: so is the file, at the next save.
    void Cleared();
    // The first `n` lines of `store` are about to leave it; they must be in
    // the file for good (n <= SavedLines()).
    void Dropping(const TKvLineStore& store, qsizetype n);
    // Brings the file up to the store. `lowestChange`: the lowest line
    // changed since the last call (TKvLineStore::TakeLowestLogChange). False
    // with the system's reason when the file could not be written; the next
    // save writes what this one could not. With a `budget`, a save writes
    // about that many characters of lines at most and sets `more` when the
    // file is not up to the store yet: a flood's log is written a slice at a
    // time, so that no save holds the window for long.
    bool Save(const TKvLineStore& store, qsizetype lowestChange, QString* reason,
              qsizetype budget = 0, bool* more = nullptr);
    // Lines of the store before this one are in the file for good.
    qsizetype SavedLines() const { return FNext; }
    // Characters of the store not yet in the file for good.
    qsizetype Pending(const TKvLineStore& store) const;
    // The file keeps the codes of the log's colours; a change writes what
    // the store holds of the log again.
    bool KeepCodes() const { return FKeepCodes; }
    void SetKeepCodes(bool on);

private:
    QString FPath;
    qsizetype FFirst = 0;    // store line where the log starts
    qsizetype FNext = 0;     // first store line not yet in the file for good
    qint64 FBytes = 0;       // bytes of the file that stay as they are
    qint64 FKeptBytes = 0;   // of them, those of an earlier opening or of lines gone from the store
    bool FKeptBreak = false; // what was kept ends without a line break
    bool FRewrite = true;    // the file is written again from FFirst on
    bool FKeepCodes = false;
    QByteArray Bytes(const TKvLineStore& store, qsizetype from, qsizetype to) const;
    QByteArray LineBytes(const TKvLineStore& store, qsizetype i) const;
};
