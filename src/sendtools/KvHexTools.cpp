/*
 * Converts between hex text and bytes for the hex tool window. The text is first tidied, then
 * ReadGroups reads it in steps of three characters, two digits and a separator, and HexText writes
 * bytes back in the same layout. The memo functions bring line breaks to CR LF and trim before
 * they convert, so character positions do not depend on the source of the text. Results are held
 * to the size of the caller's buffer or to kHexToolsBufferSize.
 */
#include "sendtools/KvHexTools.h"

#include "formats/KvHexDigits.h"

#include "formats/KvCodePage.h"

#include <QStringList>

#include <algorithm>

namespace {

const QString kOverflowText =
    QStringLiteral("There are too many datas to fomat,but the max length is 1024.");

uint8_t DigitValue(char16_t c) {
    return HexDigitValue(QChar(c));
}

// The last group may lack its separator: "41 42" has 5 characters and "41 42 " has 6, and both
// give 2.
qsizetype GroupCount(QStringView text) {
    return (text.size() + 2) / 3;
}

// Fixed-step rule; groups past the buffer's end are not read.
qsizetype ReadGroups(QStringView text, std::span<uint8_t> buffer) {
    const qsizetype n = std::min(GroupCount(text), qsizetype(buffer.size()));
    auto at = [&](qsizetype i) { return i < text.size() ? DigitValue(text[i].unicode()) : 0; };
    // The third character is skipped whatever it is, so digits without blanks shift: "4142" gives
    // 0x41, then 0x20 from the "2" at position 3. Positions past the end count as 0, so "41 4"
    // ends in 0x40.
    for (qsizetype i = 0; i < n; ++i)
        buffer[size_t(i)] = uint8_t(at(3 * i) * 16 + at(3 * i + 1));
    return n;
}

QString HexText(const uint8_t* bytes, qsizetype count) {
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    QString out(count * 3, Qt::Uninitialized);
    QChar* o = out.data();
    for (qsizetype i = 0; i < count; ++i) {
        *o++ = QChar(kDigits[bytes[i] >> 4]);
        *o++ = QChar(kDigits[bytes[i] & 0x0F]);
        *o++ = QLatin1Char(' ');
    }
    return out;
}

// Blanks and control characters, like the window's other trims.
QString TrimLow(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && s[b].unicode() <= 0x20)
        ++b;
    while (e > b && s[e - 1].unicode() <= 0x20)
        --e;
    return s.mid(b, e - b);
}

QString TrimBlanks(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && s[b] == QLatin1Char(' '))
        ++b;
    while (e > b && s[e - 1] == QLatin1Char(' '))
        --e;
    return s.mid(b, e - b);
}

// Qt's text views hand out LF; the plain reader counts CR LF as two characters.
QString WithCrLf(const QString& text) {
    QString s = text;
    // Existing pairs become a single LF first; otherwise the CR and the LF of one pair would each
    // turn into a line break.
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    s.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return s;
}

} // namespace

QString SqueezeBlanks(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        // Looks at the output, not the input, so a run of blanks of any length leaves one, also at
        // the start.
        if (c == QLatin1Char(' ') && out.endsWith(QLatin1Char(' ')))
            continue;
        out.append(c);
    }
    return out;
}

std::optional<QString> FormatHexText(const QString& text, std::span<uint8_t> buffer) {
    QString s = text;
    // A blank takes the place of the prefix, so "0x410x42" becomes "41 42" after trimming and the
    // groups stay apart.
    s.replace(QLatin1String("0x"), QLatin1String(" "));
    s.replace(QLatin1String("0X"), QLatin1String(" "));
    s.replace(QLatin1Char(','), QLatin1Char(' '));
    s.replace(QChar(0xFF0C), QLatin1Char(' '));
    s = TrimBlanks(SqueezeBlanks(s));
    // Cleared before the size check, so the buffer holds zeros when the text is too long and no
    // result is returned.
    std::fill(buffer.begin(), buffer.end(), uint8_t(0));
    if (GroupCount(s) > qsizetype(buffer.size()))
        return std::nullopt;
    const qsizetype n = ReadGroups(s, buffer);
    return HexText(buffer.data(), n);
}

qsizetype ParseHexText(const QString& text, std::span<uint8_t> buffer) {
    QString s = text;
    // Here the prefix goes without leaving a blank and the ends are not trimmed, so the input
    // needs its own separators. Groups beyond the buffer are dropped without notice; the return
    // value counts those read.
    s.remove(QLatin1String("0x"));
    s.remove(QLatin1String("0X"));
    s = SqueezeBlanks(s);
    std::fill(buffer.begin(), buffer.end(), uint8_t(0));
    return ReadGroups(s, buffer);
}

QByteArray AnsiTextToBuffer(const QString& text) {
    return KvAnsiEncode(text);
}

QString BufferToAnsiText(const char* bytes, qsizetype count) {
    return KvAnsiDecode(bytes, count);
}

QString BufferToAnsiText(const uint8_t* bytes, qsizetype count) {
    return KvAnsiDecode(reinterpret_cast<const char*>(bytes), count);
}

// Trimming drops line breaks at the ends; those inside the text show up as 0D 0A.
QString StringMemoToHexLine(const QString& memoText) {
    const QByteArray bytes = AnsiTextToBuffer(TrimLow(WithCrLf(memoText)));
    return HexText(reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size());
}

QString HexMemoToStringLine(const QString& memoText) {
    uint8_t buffer[kHexToolsBufferSize] = {};
    ReadGroups(TrimLow(WithCrLf(memoText)), buffer);
    // The text ends at the first zero byte, so "41 00 42" gives only "A"; with no zero the whole
    // buffer is decoded.
    const uint8_t* end = std::find(std::begin(buffer), std::end(buffer), uint8_t(0));
    return BufferToAnsiText(buffer, end - buffer);
}

TFormatHexMemo FormatHexMemo(const QString& memoText) {
    const QString trimmed = TrimLow(WithCrLf(memoText));
    QString joined;
    if (!trimmed.isEmpty()) {
        // The blank after each line keeps its last group apart from the first group of the next.
        for (const QString& line : trimmed.split(QLatin1String("\r\n")))
            joined += TrimLow(line) + QLatin1Char(' ');
    }
    uint8_t buffer[kHexToolsBufferSize];
    TFormatHexMemo result;
    if (std::optional<QString> formatted = FormatHexText(joined, buffer)) {
        result.Text = *formatted;
    } else {
        // On overflow the joined text is shown unformatted, and the count below is then taken from
        // that text. Formatted text has 3 characters per byte, so 6 characters give (6 + 2) / 3 =
        // 2.
        result.Text = joined;
        result.Message = kOverflowText;
    }
    result.Count = (result.Text.size() + 2) / 3;
    return result;
}

QString FormatHexCaption(const QString& caption, qsizetype count) {
    const qsizetype open = caption.indexOf(QLatin1Char('('));
    // Everything from the first bracket on is replaced, so repeated calls do not pile up counts:
    // "Hex( 3 ) Bytes" with 5 becomes "Hex( 5 ) Bytes", and plain "Hex" becomes "Hex ( 5 ) Bytes".
    const QString head = open < 0 ? caption + QLatin1Char(' ') : caption.left(open);
    return head + QStringLiteral("( ") + QString::number(count) + QStringLiteral(" ) Bytes");
}
