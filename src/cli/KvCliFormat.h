// What the command line prints for received bytes: the bytes themselves,
// line by line with an optional time stamp, or hexadecimal rows with their
// text column as the window's log shows them.
#pragma once

#include "platform/KvReadPiece.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

class TKvCliFormat {
public:
    enum TStamp { NoStamp, TimeStamp, MsStamp };
    // `hexWidth` 0: text; else bytes a hexadecimal row.
    TKvCliFormat(int hexWidth, TStamp stamp) : FWidth(hexWidth), FStamp(stamp) {}

    // Appends what `count` bytes show as to `out`; `pieces` tell when they
    // were read (none: now).
    void Add(const char* bytes, qsizetype count, const std::vector<TKvReadPiece>& pieces,
             QByteArray& out);
    // The device paused: a partial row is shown now and rows start afresh.
    void Pause(QByteArray& out);
    bool HasPartialRow() const { return !FRow.empty(); }

private:
    int FWidth;
    TStamp FStamp;
    bool FLineStart = true;
    std::string FRow;
    int64_t FRowUs = 0;
    int64_t FStampKey = -1;
    QByteArray FStampText;
    void AppendStamp(QByteArray& out, int64_t us);
    void EndRow(QByteArray& out);
};
