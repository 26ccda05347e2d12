// Numbers in received text lines, read into series: one series per column of
// a line, or per name where a number is written `name:value` or `name=value`.
//
// Numbers are separated by commas, semicolons, tabs or blanks. A number may
// carry a unit ("23.5C", "48%", "-1.5e-3V"); 0x starts a hexadecimal integer.
// With a decimal comma ("1,5") a comma between digits belongs to the number.
// A token that is not a number is skipped; a line without a number adds
// nothing. Lines end at LF, CR LF or a lone CR. A port gets at most
// kMaxSeries series; further columns are left out.
#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

class TKvLineNumbers {
public:
    static constexpr int kMaxSeries = 16;
    // An unfinished line longer than this is not read: a device that never
    // ends its lines must not grow it without end.
    static constexpr qsizetype kMaxLineLength = 64 * 1024;
    // Longer names are cut to this length.
    static constexpr qsizetype kMaxNameLength = 64;

    struct TNumber {
        QStringView Name; // empty: named by its column
        double Value;
    };
    // The numbers of one line, in order.
    static void ReadLine(QStringView line, std::vector<TNumber>& out, bool decimalComma = false);
    // A whole token as a number: integers, decimals, a sign, an exponent,
    // and a unit after it (letters, '%', '°'); or a 0x hexadecimal integer.
    static std::optional<double> ReadNumber(QStringView token, bool decimalComma = false);

    struct TPoints {
        std::vector<double> Keys, Values;
    };

    // (first character, time it was read in seconds) of the pieces of a
    // text, in text order.
    using TMarks = std::vector<std::pair<qsizetype, double>>;
    // Reads the complete lines of `text`, a piece of what a port received;
    // an unfinished last line waits for the pieces that finish it. A line's
    // time is when its first character was read: by `marks`, or `stamp`
    // for characters before the first mark (or without marks).
    void Feed(QStringView text, double stamp, const TMarks& marks = {});
    // What arrives next may start within a line that was never seen: the
    // unfinished line is dropped, and with `midLine` the text up to the next
    // line end is too.
    void Resync(bool midLine);
    // Series and line count start again; the unfinished line is kept.
    void Restart();

    // X of a point: the time the line was read instead of its index.
    bool TimeAxis = false;
    // "1,5" is one and a half (off: two numbers).
    bool DecimalComma = false;

    // Series names so far, by series index.
    const std::vector<QString>& Names() const { return FNames; }
    // Lines that gave numbers since the start.
    int64_t Lines() const { return FIndex; }
    // Moves the points read since the last call into `into` (one entry per
    // series); true when there were any.
    bool TakePoints(std::vector<TPoints>& into);
    // True once: the first time a line had more series than a port may have.
    bool TakeOverflow();

private:
    std::vector<QString> FNames;
    std::vector<TPoints> FPoints;
    std::vector<TNumber> FNumbers;
    // Series of each column's unnamed number: the name need not be made per line.
    int8_t FColumnSeries[kMaxSeries + 1] = {};
    QString FPartial;
    double FPartialStamp = 0; // when its first character was read
    bool FSkipping = false;
    int64_t FIndex = 0;
    bool FOverflow = false, FOverflowTaken = false;
    size_t FPending = 0;

    void TakeLine(QStringView line, double stamp);
    int SeriesOf(const TNumber& n, int column);
};
