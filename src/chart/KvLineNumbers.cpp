/*
 * Cuts received text into lines and gathers the numbers in them as points, one list per series.
 * Feed joins pieces until a line is complete, TakeLine has ReadLine split it into numbers,
 * SeriesOf finds or makes the series of each, and TakePoints hands over what has gathered. The
 * names ReadLine gives are views into the line, so they hold only while that text stays unchanged.
 * There is no locking, so one object must be used by one thread at a time.
 */
#include "chart/KvLineNumbers.h"

#include <charconv>
#include <cmath>

namespace {
bool IsSeparator(char16_t c, bool decimalComma = false) {
    // Carriage returns and other control characters count as blanks: CR LF
    // endings and stray controls never join or split numbers.
    return c <= u' ' || (c == u',' && !decimalComma) || c == u';';
}

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// What may follow a number as its unit.
bool IsUnit(QStringView rest) {
    for (QChar c : rest)
        if (!(c.isLetter() || c == u'%' || c == u'\u00B0' || c == u'\u00B5'))
            return false;
    return true;
}
} // namespace

std::optional<double> TKvLineNumbers::ReadNumber(QStringView token, bool decimalComma) {
    // from_chars takes a minus but no plus.
    if (token.startsWith(u'+')) {
        token = token.mid(1);
        // A second sign is refused here, or "+-5" would be read as -5.
        if (token.startsWith(u'+') || token.startsWith(u'-'))
            return std::nullopt;
    }
    // Numbers are short; anything longer is not one we would plot.
    char buf[64];
    if (token.isEmpty() || token.size() >= qsizetype(sizeof buf))
        return std::nullopt;
    qsizetype n = 0;
    for (; n < token.size(); ++n) {
        char16_t c = token[n].unicode();
        // The copy stops at the first character outside ASCII. Of "23.5°C" only "23.5" is copied,
        // and the rest is checked as a unit in the token itself.
        if (c > 0x7F)
            break;
        if (c == u',' && decimalComma)
            c = u'.';
        buf[n] = char(c);
    }
    // The unsigned hexadecimal read takes no minus, so the sign is set aside: "-0x10" gives -16.
    const bool minus = n > 0 && buf[0] == '-';
    const char* begin = buf + (minus ? 1 : 0);
    const char* end = buf + n;
    if (end - begin >= 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) {
        uint64_t h = 0;
        const auto r = std::from_chars(begin + 2, end, h, 16);
        // The digits must reach the end of the token: a hexadecimal number has no unit, since a
        // letter such as C is a digit. A bare "0x" and values beyond 64 bits fail too.
        if (r.ec != std::errc() || r.ptr != end || n != token.size())
            return std::nullopt;
        return minus ? -double(h) : double(h);
    }
    double v = 0;
    const auto r = std::from_chars(buf, end, v, std::chars_format::general);
    // from_chars also accepts "inf" and "nan", which the finite check turns away.
    if (r.ec != std::errc() || !std::isfinite(v) || r.ptr == buf)
        return std::nullopt;
    // A unit after the number: "23.5C", "48%", "-1.5e-3V".
    const qsizetype used = r.ptr - buf;
    if (used < token.size() && (!IsDigit(token[used - 1].unicode()) && token[used - 1] != u'.'))
        return std::nullopt;
    // "1.2.3" stops here: 1.2 is read, and ".3" is no unit.
    if (used < token.size() && !IsUnit(token.mid(used)))
        return std::nullopt;
    return v;
}

void TKvLineNumbers::ReadLine(QStringView line, std::vector<TNumber>& out, bool decimalComma) {
    out.clear();
    QStringView pendingName;
    bool pending = false;
    const qsizetype n = line.size();
    qsizetype i = 0;
    // A comma is a separator unless it stands between two digits.
    const auto separator = [&](qsizetype k) {
        const char16_t c = line[k].unicode();
        if (c == u',' && decimalComma)
            return !(k > 0 && k + 1 < n && IsDigit(line[k - 1].unicode()) &&
                     IsDigit(line[k + 1].unicode()));
        return IsSeparator(c);
    };
    while (i < n) {
        while (i < n && separator(i))
            ++i;
        const qsizetype start = i;
        while (i < n && !separator(i))
            ++i;
        if (i == start)
            break;
        QStringView token = line.mid(start, i - start);
        QStringView name;
        qsizetype mark = -1;
        // Only the first mark splits: "t=12:30" gives the name t and the token "12:30", which is
        // no number.
        for (qsizetype k = 0; k < token.size(); ++k)
            if (token[k] == u':' || token[k] == u'=') {
                mark = k;
                break;
            }
        if (mark >= 0) {
            name = token.left(mark);
            token = token.mid(mark + 1);
            if (token.isEmpty()) {
                // "temp: 23.5": the name stands before the number.
                pendingName = name;
                pending = !name.isEmpty();
                continue;
            }
        } else if (pending) {
            name = pendingName;
        }
        // A name set before a blank serves just the next token: in "temp: abc 5" it is used up by
        // "abc", and 5 goes by its column.
        pending = false;
        if (std::optional<double> v = ReadNumber(token, decimalComma))
            out.push_back({name, *v});
    }
}

void TKvLineNumbers::Feed(QStringView text, double stamp, const TMarks& marks) {
    qsizetype from = 0;
    size_t mark = 0;
    // The time of the character at `at`; lines are read in text order.
    const auto timeAt = [&](qsizetype at) {
        while (mark < marks.size() && marks[mark].first <= at)
            stamp = marks[mark++].second;
        return stamp;
    };
    while (from < text.size()) {
        // LF, CR LF or a lone CR ends a line; the LF of a CR LF then ends an
        // empty one, which adds nothing.
        qsizetype nl = from;
        while (nl < text.size() && text[nl] != u'\n' && text[nl] != u'\r')
            ++nl;
        if (nl == text.size())
            nl = -1;
        if (nl < 0) {
            if (!FSkipping) {
                // Taken only when a line begins, so a line arriving in several pieces keeps the
                // time of its first one.
                if (FPartial.isEmpty())
                    FPartialStamp = timeAt(from);
                FPartial.append(text.mid(from));
                if (FPartial.size() > kMaxLineLength) {
                    FPartial.clear();
                    FSkipping = true;
                }
            }
            return;
        }
        // This line end closes the line being skipped; its text is dropped and reading resumes
        // after it.
        if (FSkipping) {
            FSkipping = false;
        } else if (FPartial.isEmpty()) {
            // A line wholly inside the piece is read in place, without a copy.
            TakeLine(text.mid(from, nl - from), timeAt(from));
        } else {
            FPartial.append(text.mid(from, nl - from));
            if (FPartial.size() <= kMaxLineLength)
                TakeLine(FPartial, FPartialStamp);
            FPartial.clear();
        }
        from = nl + 1;
    }
}

void TKvLineNumbers::Resync(bool midLine) {
    FPartial.clear();
    FSkipping = midLine;
}

// The column table holds indexes into the names, so both must be emptied together.
void TKvLineNumbers::Restart() {
    FNames.clear();
    FPoints.clear();
    std::fill(std::begin(FColumnSeries), std::end(FColumnSeries), int8_t(0));
    FIndex = 0;
    FOverflow = FOverflowTaken = false;
    FPending = 0;
}

int TKvLineNumbers::SeriesOf(const TNumber& n, int column) {
    const bool byColumn = n.Name.isEmpty();
    // The table stores the index plus one, leaving 0 for a column not seen yet. Columns count from
    // 1, hence its one extra entry.
    if (byColumn && column <= kMaxSeries && FColumnSeries[column] > 0)
        return FColumnSeries[column] - 1;
    QString columnName;
    QStringView name = n.Name.left(kMaxNameLength);
    // An unnamed number in column 2 is named "2", so it shares a series with one written "2:5".
    // The string is declared outside this block because the view still points into it below.
    if (byColumn) {
        columnName = QString::number(column);
        name = columnName;
    }
    int found = -1;
    for (size_t s = 0; s < FNames.size(); ++s)
        if (FNames[s] == name) {
            found = int(s);
            break;
        }
    if (found < 0) {
        // Once all places are taken, new names get -1 while the known series go on.
        if (FNames.size() >= size_t(kMaxSeries)) {
            FOverflow = true;
            return -1;
        }
        FNames.push_back(name.toString());
        FPoints.emplace_back();
        found = int(FNames.size()) - 1;
    }
    if (byColumn && column <= kMaxSeries)
        FColumnSeries[column] = int8_t(found + 1);
    return found;
}

void TKvLineNumbers::TakeLine(QStringView line, double stamp) {
    ReadLine(line, FNumbers, DecimalComma);
    if (FNumbers.empty())
        return;
    // The index counts only lines that gave numbers, so blank or text lines leave no gap on the X
    // axis.
    const double key = TimeAxis ? stamp : double(FIndex);
    ++FIndex;
    int column = 0;
    for (const TNumber& n : FNumbers) {
        // Counts numbers, not tokens: in "V 3 A 4" the columns are 1 and 2. Named numbers and
        // those left out count too.
        ++column;
        const int s = SeriesOf(n, column);
        if (s < 0)
            continue;
        TPoints& p = FPoints[size_t(s)];
        p.Keys.push_back(key);
        p.Values.push_back(n.Value);
        ++FPending;
    }
}

bool TKvLineNumbers::TakePoints(std::vector<TPoints>& into) {
    into.resize(FPoints.size());
    for (size_t s = 0; s < FPoints.size(); ++s) {
        into[s].Keys.clear();
        into[s].Values.clear();
        // The caller gets the filled lists and its emptied ones come back for reuse. A series
        // without new points gives an empty entry, so indexes still match Names().
        std::swap(into[s], FPoints[s]);
    }
    const bool any = FPending > 0;
    FPending = 0;
    return any;
}

bool TKvLineNumbers::TakeOverflow() {
    if (!FOverflow || FOverflowTaken)
        return false;
    FOverflowTaken = true;
    return true;
}
