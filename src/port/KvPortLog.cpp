#include "port/KvPortLog.h"

#include "formats/KvCodePage.h"
#include "formats/KvSaveFile.h"
#include "logmodel/KvStyledText.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
bool Blank(const QString& line) {
    return std::all_of(line.begin(), line.end(), [](QChar c) { return c.unicode() <= ' '; });
}

} // namespace

QByteArray TKvPortLog::Bytes(const TKvLineStore& store, qsizetype from, qsizetype to) const {
    return KvAnsiEncode(FKeepCodes ? KvMidWithCodes(store, from, to) : store.Mid(from, to));
}

QByteArray TKvPortLog::LineBytes(const TKvLineStore& store, qsizetype i) const {
    return KvAnsiEncode(FKeepCodes ? KvLineWithCodes(store, i) : store.Line(i));
}

void TKvPortLog::SetKeepCodes(bool on) {
    if (on != FKeepCodes)
        FRewrite = true;
    FKeepCodes = on;
}

void TKvPortLog::Begin(const QString& path, qsizetype firstLine) {
    const bool again = path == FPath;
    FPath = path;
    FFirst = FNext = std::max<qsizetype>(firstLine, 0);
    FRewrite = true;
    FKeptBytes = 0;
    FKeptBreak = false;
    if (again) {
        // What the earlier opening wrote stays; this one follows on a line of its own.
        QFile f(path);
        if (f.open(QIODevice::ReadOnly) && f.size() > 0) {
            FKeptBytes = f.size();
            f.seek(f.size() - 1);
            FKeptBreak = f.read(1) != "\n";
        }
    }
    FBytes = FKeptBytes;
}

void TKvPortLog::Cleared() {
    FFirst = FNext = 0;
    FKeptBytes = 0;
    FKeptBreak = false;
    FRewrite = true;
}

void TKvPortLog::Dropping(const TKvLineStore& store, qsizetype n) {
    n = std::min(n, FNext);
    if (n <= 0)
        return;
    if (n > FFirst) {
        // Lines of this log leave the store: the file keeps them.
        FKeptBytes += Bytes(store, store.OffsetOf(FFirst, 0), store.OffsetOf(n, 0)).size();
        if (FKeptBreak) {
            FKeptBytes += 2;
            FKeptBreak = false;
        }
    }
    FFirst = std::max<qsizetype>(FFirst - n, 0);
    FNext -= n;
}

qsizetype TKvPortLog::Pending(const TKvLineStore& store) const {
    if (!Active())
        return 0;
    return store.TextLength() - store.OffsetOf(std::min(FNext, store.SegmentCount() - 1), 0);
}

bool TKvPortLog::Save(const TKvLineStore& store, qsizetype lowestChange, QString* reason,
                      qsizetype budget, bool* more) {
    if (more)
        *more = false;
    if (!Active())
        return true;
    const qsizetype segs = store.SegmentCount();
    if (lowestChange < FFirst) {
        // What came before the log changed: its lines may have moved too.
        FFirst = std::min(FFirst, segs - 1);
        FRewrite = true;
    }
    if (lowestChange < FNext)
        FRewrite = true; // a line already written changed
    if (FRewrite) {
        FNext = FFirst;
        FBytes = FKeptBytes;
    }
    // A line written for good ends with the line break before the next one;
    // the last line removed takes that break away again.
    while (FNext > FFirst && FNext > segs - 1) {
        --FNext;
        FBytes -= LineBytes(store, FNext).size() + 2;
    }
    QFile f(FPath);
    if (!f.open(QIODevice::ReadWrite)) {
        if (reason)
            *reason = QFileInfo(FPath).isDir() ? QString::fromLocal8Bit(std::strerror(EISDIR))
                                               : f.errorString();
        return false;
    }
    if (f.size() < FBytes) {
        // The file lost what it held: it is written again from what the store still has.
        FKeptBytes = 0;
        FKeptBreak = false;
        FNext = FFirst;
        FBytes = 0;
    }
    // Lines before the last one with text can no longer change: a trim takes
    // blanks from the end of the log only.
    qsizetype last = segs - 1;
    while (last > FNext && Blank(store.Line(last)))
        --last;
    qsizetype fixedTo = std::max(FNext, last);
    const qsizetype from = store.OffsetOf(FNext, 0);
    bool sliced = false;
    if (budget > 0 && store.OffsetOf(fixedTo, 0) - from > budget) {
        // A slice of the lines that no longer change; the open end waits
        // for the save that catches up.
        qsizetype line, col;
        store.PositionOf(from + budget, line, col);
        fixedTo = std::clamp(line, FNext + 1, fixedTo);
        sliced = true;
    }
    const qsizetype mid = store.OffsetOf(fixedTo, 0);
    QByteArray fixed;
    if (FBytes == FKeptBytes && FKeptBreak)
        fixed = "\r\n";
    fixed += Bytes(store, from, mid);
    const QByteArray tail = sliced ? QByteArray() : Bytes(store, mid, store.TextLength());
    if (!f.seek(FBytes) || !KvWriteAll(f, fixed.constData(), fixed.size()) ||
        !KvWriteAll(f, tail.constData(), tail.size()) ||
        !f.resize(FBytes + fixed.size() + tail.size())) {
        if (reason)
            *reason = f.errorString();
        return false;
    }
    if (FBytes == FKeptBytes && FKeptBreak) {
        FKeptBytes += 2;
        FKeptBreak = false;
    }
    FBytes += fixed.size();
    FNext = fixedTo;
    FRewrite = false;
    if (more)
        *more = sliced;
    return true;
}
