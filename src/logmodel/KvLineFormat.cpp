#include "logmodel/KvLineFormat.h"

#include "formats/KvCodePage.h"

#include <QDateTime>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {
// The texts of one second, indexed by the mode of TimeStampText. Second starts at -1 so that the
// first call fills them.
struct TStampCache {
    int64_t Second = -1;
    QString Texts[3];
};
} // namespace

// Pads to two digits at least, so 7 gives "07| " and 1234 gives "1234| ". A negative number is
// shown as 0.
void AppendLineNumberText(QString& out, int64_t n) {
    if (n < 0)
        n = 0;
    int digits = n < 100        ? 2
                 : n < 1000     ? 3
                 : n < 10000    ? 4
                 : n < 100000   ? 5
                 : n < 1000000  ? 6
                 : n < 10000000 ? 7
                                : 8;
    // Digits are collected lowest first and copied out backwards. Zero yields no digit at all, and
    // the padding then writes "00".
    char16_t buf[24];
    int len = 0;
    for (int64_t v = n; v > 0; v /= 10)
        buf[len++] = char16_t(u'0' + v % 10);
    const qsizetype old = out.size();
    // Above eight digits the number's own length wins, so nothing is cut off.
    const int width = std::max(digits, len);
    out.resize(old + width + 2);
    char16_t* w = reinterpret_cast<char16_t*>(out.data()) + old;
    for (int k = 0; k < width - len; ++k)
        *w++ = u'0';
    while (len > 0)
        *w++ = buf[--len];
    *w++ = u'|';
    *w = u' ';
}

QString LineNumberText(int64_t n) {
    QString s;
    AppendLineNumberText(s, n);
    return s;
}

// The cache belongs to the thread and needs no lock. All three texts are made together, so asking
// for another mode within the same second costs no conversion. An unknown mode gives an empty
// string.
QString TimeStampText(int mode) {
    // Local time changes once a second; converting it per line would cost more
    // than the line itself.
    thread_local TStampCache cache;
    using namespace std::chrono;
    int64_t sec = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    if (sec != cache.Second) {
        QDateTime now = QDateTime::fromSecsSinceEpoch(sec);
        QDate d = now.date();
        QTime t = now.time();
        char date[16], time[16], buf[48];
        std::snprintf(date, sizeof date, "%04d%02d%02d", d.year(), d.month(), d.day());
        std::snprintf(time, sizeof time, "%02d:%02d:%02d", t.hour(), t.minute(), t.second());
        std::snprintf(buf, sizeof buf, "(%s) ", date);
        cache.Texts[0] = QString::fromLatin1(buf);
        std::snprintf(buf, sizeof buf, "(%s) ", time);
        cache.Texts[1] = QString::fromLatin1(buf);
        std::snprintf(buf, sizeof buf, "(%s %s) ", date, time);
        cache.Texts[2] = QString::fromLatin1(buf);
        cache.Second = sec;
    }
    return mode >= 0 && mode <= 2 ? cache.Texts[mode] : QString();
}

// The result is a view into the caller's characters and must not outlive them. Text of blanks
// alone gives an empty view.
QStringView TrimLow(QStringView s) {
    qsizetype a = 0, b = s.size();
    while (a < b && s[a].unicode() <= 0x20)
        ++a;
    while (b > a && s[b - 1].unicode() <= 0x20)
        --b;
    return s.mid(a, b - a);
}

void ShowNuls(QString& s, bool trimHead, std::vector<TKvStyleSpan>* styles) {
    if (!s.contains(QChar(0)))
        return;
    const qsizetype n = s.size();
    qsizetype a = 0, b = n;
    if (trimHead)
        while (a < n && s[a].unicode() <= 0x20)
            ++a;
    while (b > a && s[b - 1].unicode() <= 0x20)
        --b;
    QChar* d = s.data();
    if (styles && a > 0) {
        // Only NULs of the head stand before other characters.
        for (TKvStyleSpan& sp : *styles) {
            qsizetype gone = 0;
            for (qsizetype k = 0; k < std::min(sp.Start, a); ++k)
                gone += d[k].unicode() == 0 ? 1 : 0;
            sp.Start -= gone;
        }
    }
    qsizetype m = 0;
    for (qsizetype k = 0; k < n; ++k) {
        if (d[k].unicode() == 0) {
            if (k < a || k >= b)
                continue;
            d[m++] = QLatin1Char('.');
        } else {
            d[m++] = d[k];
        }
    }
    s.truncate(m);
}

namespace {
// Drops every CR LF pair of d[0, n), those that meet once the pair between
// them is gone too ("\r\r\n\n"): a text column never breaks its row. Gives
// the length left; `cr`: a carriage return is left.
qsizetype DropCrLfPairs(char16_t* d, qsizetype n, bool* cr = nullptr) {
    // The first CR LF at or after `from`, found through the CRs: rare in
    // binary data, and one a line in text.
    const auto next = [&](qsizetype from) -> qsizetype {
        while (from + 1 < n) {
            const qsizetype r = QStringView(d + from, n - 1 - from).indexOf(QChar(u'\r'));
            if (r < 0)
                return -1;
            if (d[from + r + 1] == u'\n')
                return from + r;
            from += r + 1;
        }
        return -1;
    };
    qsizetype m = 0, pos = 0;
    for (;;) {
        const qsizetype at = next(pos);
        const qsizetype keep = (at < 0 ? n : at) - pos;
        if (m != pos && keep > 0)
            std::memmove(d + m, d + pos, size_t(keep) * 2);
        m += keep;
        if (at < 0)
            break;
        pos = at + 2;
        // A pair's removal can join a CR before it to an LF after it.
        while (pos < n && d[pos] == u'\n' && m > 0 && d[m - 1] == u'\r') {
            --m;
            ++pos;
        }
    }
    if (cr)
        *cr = QStringView(d, m).contains(QChar(u'\r'));
    return m;
}

// Which of LF, CR and NUL some bytes hold; all three unless known.
struct TBreaks {
    bool Lf = true, Cr = true, Nul = true;
};

// One pass over the bytes: a row is short, and a search a byte value would
// cost more than the look.
TBreaks BreakBytes(const char* bytes, qsizetype count) {
    TBreaks found{false, false, false};
    qsizetype k = 0;
#ifdef __SSE2__
    __m128i lf = _mm_setzero_si128(), cr = lf, nul = lf;
    for (; k + 16 <= count; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + k));
        lf = _mm_or_si128(lf, _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
        cr = _mm_or_si128(cr, _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
        nul = _mm_or_si128(nul, _mm_cmpeq_epi8(v, _mm_setzero_si128()));
    }
    found = {_mm_movemask_epi8(lf) != 0, _mm_movemask_epi8(cr) != 0, _mm_movemask_epi8(nul) != 0};
#endif
    for (; k < count; ++k) {
        found.Lf |= bytes[k] == '\n';
        found.Cr |= bytes[k] == '\r';
        found.Nul |= bytes[k] == 0;
    }
    return found;
}
} // namespace

QString BytesToDisplayText(const char* bytes, qsizetype count) {
    if (count <= 0)
        return QString();
    QString s = KvAnsiDecode(bytes, count);
    if (s.contains(QLatin1String("\r\n")))
        s.truncate(DropCrLfPairs(reinterpret_cast<char16_t*>(s.data()), s.size()));
    QString out = TrimLow(s).toString();
    ShowNuls(out);
    return out;
}

qsizetype WriteDisplayText(std::vector<char16_t>& buf, qsizetype at, const char* bytes,
                           qsizetype count, bool* hasCr) {
    // Rows are short: decode in place, drop CR LF pairs, trim; no QString.
    // Other code pages go through the converter.
    static const int kind = [] {
        const QString cp = KvCodePageName();
        return cp == QLatin1String("UTF-8") ? 1 : cp == QLatin1String("ISO-8859-1") ? 2 : 0;
    }();
    if (count <= 0) {
        if (hasCr)
            *hasCr = false;
        return 0;
    }
    QString other;
    if (kind == 0)
        other = KvAnsiDecode(bytes, count);
    const qsizetype room = kind == 0 ? other.size() : count;
    if (buf.size() < size_t(at + room))
        buf.resize(size_t(at + room) + 256);
    char16_t* w = buf.data() + at;
    qsizetype n;
    if (kind == 1) {
        n = KvUtf8Decode(bytes, count, w);
    } else if (kind == 2) {
        for (qsizetype k = 0; k < count; ++k)
            w[k] = char16_t(uint8_t(bytes[k]));
        n = count;
    } else {
        std::memcpy(w, other.utf16(), size_t(other.size()) * 2);
        n = other.size();
    }
    // In UTF-8 and Latin-1 a CR, an LF and a NUL are their bytes and nothing
    // else: rows without them (most of binary data's) skip those passes.
    const TBreaks has = kind == 0 ? TBreaks{} : BreakBytes(bytes, count);
    bool cr = has.Cr;
    qsizetype m = n;
    if (has.Lf)
        m = DropCrLfPairs(w, n, &cr);
    qsizetype a = 0, b = m;
    while (a < b && w[a] <= 0x20)
        ++a;
    while (b > a && w[b - 1] <= 0x20)
        --b;
    if (a > 0)
        std::memmove(w, w + a, size_t(b - a) * 2);
    // Trimmed first: a NUL at either end goes with the trim. One inside would
    // end the row wherever the log is read as a C string.
    if (has.Nul)
        for (qsizetype k = 0; k < b - a; ++k)
            if (w[k] == 0)
                w[k] = u'.';
    if (hasCr)
        *hasCr = cr;
    return b - a;
}

void AppendDisplayText(QString& out, const char* bytes, qsizetype count) {
    thread_local std::vector<char16_t> buf;
    const qsizetype n = WriteDisplayText(buf, 0, bytes, count, nullptr);
    out.append(reinterpret_cast<const QChar*>(buf.data()), n);
}

void AppendHexByte(QString& out, uint8_t b) {
    AppendHexBytes(out, reinterpret_cast<const char*>(&b), 1);
}

void AppendHexBytes(QString& out, const char* bytes, qsizetype count) {
    // Each byte's pair and blank as one 8-byte word: a store a byte, the
    // blank's slot written over by the next pair.
    static const auto words = [] {
        static const char16_t digits[] = u"0123456789ABCDEF";
        std::array<uint64_t, 256> t{};
        for (int b = 0; b < 256; ++b) {
            const char16_t w[4] = {digits[b >> 4], digits[b & 15], u' ', 0};
            std::memcpy(&t[size_t(b)], w, 8);
        }
        return t;
    }();
    if (count <= 0)
        return;
    const qsizetype old = out.size();
    out.resize(old + 3 * count);
    char* w = reinterpret_cast<char*>(out.data() + old);
    const auto* s = reinterpret_cast<const uint8_t*>(bytes);
    for (qsizetype k = 0; k + 1 < count; ++k, w += 6)
        std::memcpy(w, &words[s[k]], 8);
    std::memcpy(w, &words[s[count - 1]], 6);
}
