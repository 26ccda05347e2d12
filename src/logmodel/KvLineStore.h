// Text of a log view held as lines separated by CR LF, in compact groups.
//
// The text is a sequence of segments: the pieces between CR LF pairs. A text
// that ends with CR LF has an empty last segment, which is not counted as a
// line. A group takes one byte a character for Latin-1 (U+FFFD too, U+0080
// and U+0081 not); the few other characters a group of such text receives
// (a hexadecimal row's text column of binary data, a name in another script)
// are kept beside its bytes. A group where they are many turns to two bytes
// a character.
//
// Lines may carry styles (a device's colour codes): runs kept beside the
// characters of their group, which cost nothing for text that has none.
#pragma once

#include "logmodel/KvTextStyle.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <deque>
#include <future>
#include <limits>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

// A growable byte buffer; large ones are mapped on their own, aligned so
// that a system that backs every mapping with huge pages does so here.
class TKvBytes {
public:
    TKvBytes() = default;
    ~TKvBytes();
    TKvBytes(const TKvBytes&) = delete;
    TKvBytes& operator=(const TKvBytes&) = delete;

    size_t size() const { return FSize; }
    size_t capacity() const { return FCap; }
    char* data() { return FData; }
    const char* data() const { return FData; }
    void reserve(size_t n);
    // New bytes are left for the caller to write.
    void resize(size_t n);
    // Replaces `len` bytes at `pos` by a gap of `n` bytes for the caller to write.
    void replace(size_t pos, size_t len, size_t n);
    void erase(size_t pos, size_t len) { replace(pos, len, 0); }
    void clear() { FSize = 0; }
    void swap(TKvBytes& o);
    // A buffer whose pages were made present ahead of time.
    struct TPrepared {
        char* Data = nullptr;
        size_t Cap = 0;
        bool Mapped = false;
    };
    static TPrepared Prepare(size_t cap);
    static void Release(const TPrepared& p);
    // Takes an empty prepared buffer in place of this one's storage.
    void adopt(const TPrepared& p);
    // Uses `cap` bytes at `data`, which `owner` keeps alive; growing past
    // them moves the bytes to storage of this buffer's own.
    void borrow(std::shared_ptr<void> owner, char* data, size_t cap);
    // No room beyond the bytes in use: what follows them belongs to others.
    void seal() { FCap = FSize; }
    bool borrowed() const { return FOwner != nullptr; }

private:
    char* FData = nullptr;
    size_t FSize = 0;
    size_t FCap = 0;
    bool FMapped = false;
    std::shared_ptr<void> FOwner;
    void Release();
};

// Hands out consecutive pieces of large chunks made present ahead on another
// thread: many small blocks of lines then cost the thread that writes them
// no page faults, and no allocation each. A chunk lives while any piece does.
class TKvLineArena {
public:
    TKvLineArena() = default;
    ~TKvLineArena();
    TKvLineArena(const TKvLineArena&) = delete;
    TKvLineArena& operator=(const TKvLineArena&) = delete;
    // Lends `b` (empty) the rest of the current chunk, at least `min` bytes.
    void Lend(TKvBytes& b, size_t min);
    // The piece lent to `b` ends behind its bytes; the rest goes to the next.
    void Seal(TKvBytes& b);

private:
    std::shared_ptr<TKvBytes> FChunk;
    size_t FUsed = 0;
    // The next chunk, made present on another thread: its pages are not
    // zeroed on the thread that writes the lines.
    std::future<TKvBytes::TPrepared> FNext;
};

// One-byte groups hold Latin-1, except that byte 0x81 stands for U+FFFD: the
// replacement character of undecodable input then costs a byte, and a text
// that really holds U+0081 (a C1 control, rare in a log) keeps it among the
// group's odd characters.
inline constexpr uint8_t kNarrowReplacement = 0x81;

// A one-byte group's byte for a character no byte stands for: the character
// itself is in the group's Odd list.
inline constexpr uint8_t kNarrowOdd = 0x80;

inline char16_t NarrowChar(uint8_t b) {
    return b == kNarrowReplacement ? char16_t(0xFFFD) : char16_t(b);
}

struct TKvOddChar {
    uint32_t Pos = 0; // units of its group
    char16_t Ch = 0;
};

// A style that starts at Pos (units of its group) and holds to the next run
// or the end of its segment; a segment's text before its first run has the
// default style. Style indexes the store's styles (0: the default).
struct TKvStyleRun {
    uint32_t Pos = 0;
    uint32_t Style = 0;
};

// A run of segments with their characters in one buffer.
struct TKvLineGroup {
    TKvBytes Data;                 // one byte a character, or UTF-16 units when Wide
    std::vector<uint32_t> Ends;    // end of each segment in units
    std::vector<TKvStyleRun> Runs; // by Pos, every one below Units()
    std::vector<TKvOddChar> Odd;   // by Pos, one for each kNarrowOdd byte; none when Wide
    bool Wide = false;
    qsizetype FirstSeg = 0; // index of its first segment in the text
    qsizetype Units() const { return Wide ? qsizetype(Data.size() / 2) : qsizetype(Data.size()); }
    // Units [from, to) as text.
    QString Text(qsizetype from, qsizetype to) const;
    // The character at a unit.
    char16_t CharAt(qsizetype pos) const;
};

// Lines built on another thread, for a store to take whole: a producer of
// many lines spares the store's thread the copying.
class TKvLineBlock {
public:
    // `expectBytes`: room to reserve, as the last block of the producer took.
    // With an arena the lines go into its chunks; it must outlive Finish.
    explicit TKvLineBlock(size_t expectBytes = 0, TKvLineArena* arena = nullptr);
    ~TKvLineBlock();
    TKvLineBlock(const TKvLineBlock&) = delete;
    TKvLineBlock& operator=(const TKvLineBlock&) = delete;

    // Adds t as a line; CR LF pairs inside t start further lines (a caller
    // that knows t has no carriage return spares the search).
    void AddLine(QStringView t, bool mayHoldCrLf = true);
    qsizetype Count() const { return FCount; }
    QString Line(qsizetype i) const;
    // Characters of the lines joined by CR LF.
    qsizetype TextLength() const;
    size_t ByteSize() const;
    // Gives back unused reserved room.
    void Finish();

private:
    friend class TKvLineStore;
    std::vector<std::unique_ptr<TKvLineGroup>> FGroups;
    qsizetype FCount = 0;
    qsizetype FMaxLineLength = 0;
    size_t FExpect;
    TKvLineArena* FArena;
    void AddSeg(QStringView t);
    TKvLineGroup& NewGroup(size_t bytes, bool wide);
    // False, with nothing added, for a line that belongs in a wide group.
    bool Append(TKvLineGroup& g, QStringView t);
    void Grow(TKvLineGroup& g, size_t bytes);
    void Close(TKvLineGroup& g);
};

class TKvLineStore {
public:
    // Styles of a text given to the store: spans with Start a position in
    // that text; what comes before the first is in the default style.
    using TStyles = std::span<const TKvStyleSpan>;

    TKvLineStore();
    ~TKvLineStore();
    TKvLineStore(const TKvLineStore&) = delete;
    TKvLineStore& operator=(const TKvLineStore&) = delete;

    // Number of lines: CR LF pairs plus 1, less 1 when the text is empty or
    // ends with CR LF.
    qsizetype Count() const;
    // Line i without its CR LF; an index past the text reads as empty.
    QString Line(qsizetype i) const;
    // Columns [from, to) of line i, clamped to it; a long line is not copied whole.
    QString LinePart(qsizetype i, qsizetype from, qsizetype to) const;
    qsizetype LineLength(qsizetype i) const;
    // Replaces line i; CR LF pairs inside t start new lines. Putting line 0
    // (or -1) of an empty text makes t the whole text.
    // The line takes the styles of t.
    void PutLine(qsizetype i, QStringView t, TStyles styles = {});
    // Same as PutLine(i, Line(i) + t), in time proportional to t when i is
    // the last segment; the line keeps its styles.
    void AppendToLine(qsizetype i, QStringView t, TStyles styles = {});
    // Appends t + CR LF to an empty text or one that ends with CR LF,
    // otherwise CR LF + t.
    void Add(QStringView t, TStyles styles = {});
    // Same as Add of the block's lines joined by CR LF; a large block is
    // taken over without copying.
    void Add(std::unique_ptr<TKvLineBlock> block);
    // Removes line i with the CR LF that ends it.
    void DeleteLine(qsizetype i);
    // Removes the first n lines (the last one always stays), in time
    // proportional to the groups they leave; a view that keeps only its
    // newest lines. The log observer's mark moves with the lines.
    void DropFront(qsizetype n);
    QString Text() const;
    void SetText(QStringView t);
    void Clear();
    // Drops leading and trailing characters at or below the blank.
    void Trim();

    bool IsEmpty() const;
    bool EndsWithLineBreak() const;
    qsizetype SegmentCount() const { return FSegments; }
    // Characters of the whole text, CR LF pairs included.
    qsizetype TextLength() const;
    // Bytes held for the text, for memory accounting.
    qsizetype ByteSize() const;
    qsizetype MaxLineLength() const { return FMaxLineLength; }

    // The styles of columns [from, to) of line i, as spans with Start a
    // column of the line: the first at `from` when the text there is not in
    // the default style.
    void LineStyles(qsizetype i, std::vector<TKvStyleSpan>& out, qsizetype from = 0,
                    qsizetype to = std::numeric_limits<qsizetype>::max()) const;
    // Distinct styles a store tells apart; text in a further one is drawn in
    // the default style, so that a device cannot grow the table without end.
    static constexpr size_t kMaxStyles = 4096;

    // Offset of (line, column) in the whole text and back, CR LF counted as
    // two characters.
    qsizetype OffsetOf(qsizetype line, qsizetype col) const;
    void PositionOf(qsizetype offset, qsizetype& line, qsizetype& col) const;
    // Characters [from, to) of the whole text.
    QString Mid(qsizetype from, qsizetype to) const;
    // The pieces of [from, to) in order, as Mid joins them: columns
    // [a, b) of a line go to part(line, a, b), the part of a line break
    // inside the range to brk(QStringView).
    template <class Part, class Break>
    void ForEachPiece(qsizetype from, qsizetype to, Part part, Break brk) const {
        if (to <= from)
            return;
        qsizetype line, col;
        PositionOf(from, line, col);
        // A start between the CR and the LF of a break skips the CR.
        qsizetype skip = from - OffsetOf(line, col);
        qsizetype want = to - from;
        while (want > 0 && line < FSegments) {
            const qsizetype end = std::min(LineLength(line), col + want);
            part(line, std::min(col, end), end);
            want -= end - std::min(col, end);
            if (want > 0 && line + 1 < FSegments) {
                const QStringView piece = QStringView(u"\r\n").mid(skip).left(want);
                brk(piece);
                want -= piece.size();
            }
            skip = 0;
            ++line;
            col = 0;
        }
    }

    // The groups in text order, for code that reads the text in bulk.
    size_t GroupCount() const { return FGroups.size(); }
    const TKvLineGroup& GroupAt(size_t k) const { return *FGroups[k]; }
    size_t GroupIndexOf(qsizetype seg) const { return size_t(GroupOf(seg)); }
    // The lowest segment written, inserted or removed since the last call
    // (text added at the end counts as a change of the last segment), or
    // kNoChange; for one observer that follows the text as it changes.
    static constexpr qsizetype kNoChange = std::numeric_limits<qsizetype>::max();
    qsizetype TakeLowestChange() { return std::exchange(FChangeLow, kNoChange); }
    // The same for a second observer: the port's log file.
    qsizetype TakeLowestLogChange() { return std::exchange(FLogChangeLow, kNoChange); }
    // And for a third: the view's filter. Like the log file's, it counts
    // lines dropped from the front as moved, not changed.
    qsizetype TakeLowestFilterChange() { return std::exchange(FFilterChangeLow, kNoChange); }
    qsizetype LowestFilterChange() const { return FFilterChangeLow; }

    // When each line's first character came (microseconds of the system
    // clock, kept to the millisecond; -1: unknown). A line takes the clock
    // as it gets its first character: the time the writer set for what it
    // adds (when it was read), or the time it is added while none is set.
    void SetClock(int64_t us) { FClockUs = us; }
    int64_t LineTime(qsizetype i) const;
    // Lines dropped from the front since the text was last cleared: line i
    // is line Dropped() + i of the whole log.
    qsizetype Dropped() const { return FDropped; }
    // Counts the clears (Clear, SetText): a line number from before one
    // means nothing after it.
    uint64_t Generation() const { return FGeneration; }

private:
    using Group = TKvLineGroup;

    std::vector<std::unique_ptr<Group>> FGroups;
    // The storage of the next group, made present on another thread: a log
    // that keeps growing does not stop to have fresh pages zeroed.
    struct TSpare {
        TKvBytes::TPrepared Data;
        std::vector<uint32_t> Ends; // empty, its pages present
    };
    std::future<TSpare> FSpare;
    // Pieces of the text being added, kept for the next call.
    std::vector<QStringView> FPieces;
    qsizetype FSegments = 1;
    // Characters of all segments, CR LF pairs not counted.
    qsizetype FUnits = 0;
    qsizetype FMaxLineLength = 0;
    qsizetype FChangeLow = 0;
    qsizetype FLogChangeLow = 0;
    qsizetype FFilterChangeLow = 0;
    // Each segment's time, in milliseconds from FTimeBaseUs; kNoTime: none yet.
    static constexpr int32_t kNoTime = std::numeric_limits<int32_t>::min();
    std::deque<int32_t> FTimes;
    int64_t FTimeBaseUs = -1;
    int64_t FClockUs = -1;
    qsizetype FDropped = 0;
    uint64_t FGeneration = 0;
    int32_t ClockMark();
    // Times for `pieces` inserted before segment `at`: the clock for those with text.
    void InsertTimes(qsizetype at, std::span<const QStringView> pieces);
    // Segment `seg` got text: it takes the clock unless it has a time.
    void TimeOnText(qsizetype seg) {
        if (size_t(seg) < FTimes.size() && FTimes[size_t(seg)] == kNoTime)
            FTimes[size_t(seg)] = ClockMark();
    }
    // The distinct styles the runs name; 0 is the default.
    std::vector<TKvTextStyle> FStyles;
    std::unordered_map<uint64_t, std::vector<uint32_t>> FStyleIndex;

    // Where the pieces of a text find their styles: a piece of it lies at
    // piece.utf16() - Base within it.
    struct TStyleSource {
        TStyles Spans;
        const char16_t* Base = nullptr;
    };
    uint32_t StyleId(const TKvTextStyle& s);
    // Runs for t, a piece of the source's text, placed at `at` in g, where no
    // run lies at or behind `at` in its segment yet; `inherited` is the style
    // in force just before `at` (0 at a segment's start).
    void PutRuns(Group& g, uint32_t at, QStringView t, const TStyleSource& src, uint32_t inherited);

    void NoteChange(qsizetype seg) {
        if (seg < FChangeLow)
            FChangeLow = seg;
        if (seg < FLogChangeLow)
            FLogChangeLow = seg;
        if (seg < FFilterChangeLow)
            FFilterChangeLow = seg;
    }
    qsizetype GroupOf(qsizetype seg) const;
    uint32_t SegStart(const Group& g, qsizetype local) const;
    QString SegText(qsizetype seg) const;
    void ReplaceSeg(qsizetype seg, QStringView t, const TStyleSource& src);
    void InsertSegsAfter(qsizetype seg, std::span<const QStringView> pieces,
                         const TStyleSource& src);
    void ReplaceInGroup(Group& g, qsizetype local, QStringView t, const TStyleSource& src);
    void AppendSegToGroup(Group& g, QStringView t, const TStyleSource& src);
    Group& NewGroupAtEnd();
    void RenumberFrom(size_t gi);
    void EraseSeg(qsizetype seg);
    static void SplitCrLf(QStringView t, std::vector<QStringView>& out);
    void AddPieces(std::vector<QStringView>& pieces, const TStyleSource& src);
    void NoteLength(qsizetype len) {
        if (len > FMaxLineLength)
            FMaxLineLength = len;
    }
};
