// When received data was read from the line: time stamps of lines taken at
// the moment their first byte was read, and rows or lines that end where the
// device paused.
#pragma once

#include "platform/KvReadPiece.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

// A piece of the staged bytes of a port: where it starts in them, when it
// was read, and how long the line was quiet before it (-1: unknown).
struct TKvStagedPiece {
    int64_t Start = 0;
    int64_t FirstUs = 0;
    int64_t GapUs = -1;
};

// Appends the pieces of one read that went into the staged bytes at `at`;
// `lastUs` is when the piece before was read, and becomes that of the last.
void KvStagePieces(std::vector<TKvStagedPiece>& staged, int64_t at,
                   const std::vector<TKvReadPiece>& pieces, int64_t& lastUs);

// Received text with the times its pieces were read.
struct TKvTimedText {
    QString Text;
    // (first character, time read), in text order.
    std::vector<std::pair<qsizetype, int64_t>> Marks;
    // When the character at `at` was read; -1 when unknown.
    int64_t TimeAt(qsizetype at) const;
    // When the first character of each segment of the text was read: the
    // part before the first CR LF, then one after each CR LF; -1 for a
    // segment that starts at the very end.
    std::vector<int64_t> SegmentTimes() const;
};

// Decodes the `count` bytes of one read piece by piece. A pause of at least
// `pauseUs` (0: never) before a piece ends the line that is open there, by
// a CR LF. `lineOpen`: whether the text before left its line open, updated;
// `lastUs`: when the piece before was read, updated.
TKvTimedText KvTimedText(const char* bytes, qsizetype count,
                         const std::vector<TKvReadPiece>& pieces,
                         const std::function<QString(const char*, qsizetype)>& decode,
                         int64_t pauseUs, bool& lineOpen, int64_t& lastUs);

// "(HH:MM:SS.mmm) " (mode 1), "(YYYYMMDD HH:MM:SS.mmm) " (mode 2) or
// "(YYYYMMDD) " (mode 0) for the local time of `us`.
void AppendTimeStampMs(QString& out, int mode, int64_t us);
