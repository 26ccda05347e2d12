// Hexadecimal text tools of the block-send page.
#include "sendtools/KvHexTools.h"

#include "formats/KvCodePage.h"
#include "support/KvPrint.h"
#include "support/KvStrings.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Sets KELVARO_CODEPAGE for one case and restores it afterwards.
class CodePage {
public:
    // Whether the variable was set is kept apart from its value, because a variable set to nothing
    // and one not set both read as an empty array, yet must be restored differently.
    explicit CodePage(const char* name) : m_had(qEnvironmentVariableIsSet("KELVARO_CODEPAGE")) {
        if (m_had)
            m_old = qgetenv("KELVARO_CODEPAGE");
        qputenv("KELVARO_CODEPAGE", name);
        // Each change of the variable is followed by a reset, here and in the destructor, so that
        // the conversions go by the new value and not by a code page chosen earlier.
        KvCodePageReset();
    }
    ~CodePage() {
        if (m_had)
            qputenv("KELVARO_CODEPAGE", m_old);
        else
            qunsetenv("KELVARO_CODEPAGE");
        KvCodePageReset();
    }

private:
    bool m_had;
    QByteArray m_old;
};

// A buffer of `size` bytes inside guard bytes, to see writes past its end.
struct Guarded {
    // Differs from the 0xAA the tests fill the buffer with and from the zeros the readers leave,
    // so the three can be told apart.
    static constexpr uint8_t kGuard = 0xEE;
    static constexpr size_t kPad = 8;
    std::vector<uint8_t> storage;
    size_t size;

    // The buffer sits between two pads of 8 bytes. With n = 4 the storage has 20 bytes: the front
    // guard is 0 to 7, the buffer 8 to 11, the back guard 12 to 19.
    explicit Guarded(size_t n) : storage(n + 2 * kPad, kGuard), size(n) {}
    std::span<uint8_t> Span() { return {storage.data() + kPad, size}; }
    Bytes Head(size_t n) const {
        return Bytes(storage.begin() + kPad, storage.begin() + kPad + long(n));
    }
    bool GuardsIntact() const {
        for (size_t i = 0; i < kPad; ++i)
            if (storage[i] != kGuard || storage[kPad + size + i] != kGuard)
                return false;
        return true;
    }
    // Tells whether the buffer is zero from byte n to its end. With n equal to the size there is
    // nothing to look at and the answer is true.
    bool ZeroFrom(size_t n) const {
        for (size_t i = n; i < size; ++i)
            if (storage[kPad + i] != 0)
                return false;
        return true;
    }
};

} // namespace

TEST(HexTools, SqueezeBlanks) {
    // Each run of blanks becomes one blank, also at the ends, where nothing is trimmed: two blanks
    // before a leave one.
    struct Case {
        QString in, out;
    } cases[] = {
        {"", ""},
        {" ", " "},
        {"    ", " "},
        {"a  b", "a b"},
        {"  a   b  ", " a b "},
        {"a \t  b", "a \t b"}, // a tab is no blank
        {"a\r\n\r\nb", "a\r\n\r\nb"},
        {u(u"x\u3000\u3000y"), u(u"x\u3000\u3000y")}, // nor is an ideographic space
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        EXPECT_EQ(SqueezeBlanks(c.in), c.out);
    }
}

TEST(HexTools, FormatHexText) {
    // After the prefixes go and the blanks are squeezed, bytes are read by position: two
    // characters for the byte, then one skipped as a separator. A character that is no hex digit,
    // or is missing, counts as 0. So "1 2 3" gives 10 from "1 ", skips the 2, and gives 03 from "
    // 3", while "12 3" ends in 30. Input with more bytes than the buffer holds yields nullopt
    // instead of a shortened text.
    struct Case {
        QString in;
        size_t size;
        std::optional<QString> out;
        Bytes bytes;
    } cases[] = {
        {"0x12,0x34", 8, "12 34 ", {0x12, 0x34}},
        {u(u"12\uFF0C34"), 8, "12 34 ", {0x12, 0x34}},
        {"  0X7f  ", 8, "7F ", {0x7F}},
        {u(u"0x01,0x02 0X03\uFF0C04 "), 8, "01 02 03 04 ", {1, 2, 3, 4}},
        {"ab  cd", 8, "AB CD ", {0xAB, 0xCD}},
        {"12\t34", 8, "12 34 ", {0x12, 0x34}},
        {"\t12", 8, "01 ", {0x01}}, // only blanks are trimmed
        {"12 3", 8, "12 30 ", {0x12, 0x30}},
        {"1 2 3", 8, "10 03 ", {0x10, 0x03}},
        {"zz g1", 8, "00 01 ", {0x00, 0x01}},
        {"", 8, "", {}},
        {"  ,  0x  ", 8, "", {}},
        {"01 02 03 04", 4, "01 02 03 04 ", {1, 2, 3, 4}},
        {"01 02 03 04 05", 4, std::nullopt, {}},
        {"1", 0, std::nullopt, {}},
        {"", 0, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.toStdString() + " / " + std::to_string(c.size));
        Guarded buf(c.size);
        // The old content is not zero, so a zero tail shows that the function itself clears what
        // it does not fill, also when it refuses the text.
        std::fill(buf.Span().begin(), buf.Span().end(), uint8_t(0xAA));
        EXPECT_EQ(FormatHexText(c.in, buf.Span()), c.out);
        EXPECT_EQ(buf.Head(c.bytes.size()), c.bytes);
        EXPECT_TRUE(buf.ZeroFrom(c.bytes.size()));
        EXPECT_TRUE(buf.GuardsIntact());
    }
}

TEST(HexTools, ParseHexText) {
    // The same reading by position, but without trimming and with a comma left as a separator.
    // "0x40, 0x10" becomes "40, 10": 40, the comma skipped, then " 1" as 01. In " 40" the first
    // pair is " 4", hence 04.
    struct Case {
        QString in;
        size_t size;
        Bytes bytes;
    } cases[] = {
        {"0x40", 10, {0x40}},
        {"40 10", 10, {0x40, 0x10}},
        {"0x40,0x10", 10, {0x40, 0x10}},
        {"0x40, 0x10", 10, {0x40, 0x01}}, // comma and blank are two separators
        {"0X40  0x10", 10, {0x40, 0x10}},
        {"12 3", 10, {0x12, 0x30}},
        {"1 2 3", 10, {0x10, 0x03}},
        {"41 42\r\n43", 10, {0x41, 0x42, 0x04}},
        {" 40", 10, {0x04}}, // no trimming
        {"ff", 10, {0xFF}},
        {"", 10, {}},
        {"01 02 03", 2, {0x01, 0x02}},
        {"01", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.toStdString() + " / " + std::to_string(c.size));
        Guarded buf(c.size);
        std::fill(buf.Span().begin(), buf.Span().end(), uint8_t(0xAA));
        // Text that is too long is not refused here: reading stops when the buffer is full, and
        // the count says how many bytes were stored.
        EXPECT_EQ(ParseHexText(c.in, buf.Span()), qsizetype(c.bytes.size()));
        EXPECT_EQ(buf.Head(c.bytes.size()), c.bytes);
        EXPECT_TRUE(buf.ZeroFrom(c.bytes.size()));
        EXPECT_TRUE(buf.GuardsIntact());
    }
}

TEST(HexTools, AnsiConversions) {
    struct Case {
        const char* codePage;
        QString text;
        QByteArray bytes;
    } cases[] = {
        {"GBK", u(u"\u4E32\u53E3"), QByteArray::fromHex("B4AEBFDA")},
        {"GBK", "AB\r\n", "AB\r\n"},
        {"UTF-8", u(u"\u4E32"), QByteArray::fromHex("E4B8B2")},
        {"ISO-8859-1", u(u"\u00E9"), QByteArray::fromHex("E9")},
        {"UTF-8", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codePage) + " " + c.text.toStdString());
        CodePage cp(c.codePage);
        // Each row is checked both ways, text to bytes and back, and the way back through both
        // pointer types.
        EXPECT_EQ(AnsiTextToBuffer(c.text), c.bytes);
        EXPECT_EQ(BufferToAnsiText(c.bytes.constData(), c.bytes.size()), c.text);
        EXPECT_EQ(
            BufferToAnsiText(reinterpret_cast<const uint8_t*>(c.bytes.constData()), c.bytes.size()),
            c.text);
    }
    CodePage cp("UTF-8");
    // The length decides where the text ends, not the terminating zero of the literal.
    EXPECT_EQ(BufferToAnsiText("ABC", 2), "AB");
}

TEST(HexTools, StringMemoToHexLine) {
    // The memo is trimmed at both ends first, so a memo of just a line break gives nothing. Inside
    // it each line break becomes 0D 0A, without doubling a CR that is already there. The other
    // characters become the bytes of the code page in force, so one character may give two or
    // three.
    struct Case {
        const char* codePage;
        QString memo, line;
    } cases[] = {
        {"UTF-8", "AB", "41 42 "},
        {"UTF-8", "A\r\nB", "41 0D 0A 42 "},
        {"UTF-8", "A\nB", "41 0D 0A 42 "}, // a Qt memo's LF counts as CR LF
        {"UTF-8", " \t AB \r\n", "41 42 "},
        {"UTF-8", "", ""},
        {"UTF-8", "\r\n", ""},
        {"UTF-8", u(u"\u4E32"), "E4 B8 B2 "},
        {"GBK", u(u"Kelvaro\n\u4E32\u53E3"), "4B 65 6C 76 61 72 6F 0D 0A B4 AE BF DA "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codePage) + " " + c.memo.toStdString());
        CodePage cp(c.codePage);
        EXPECT_EQ(StringMemoToHexLine(c.memo), c.line);
    }
}

TEST(HexTools, HexMemoToStringLine) {
    // The LF row shows that a break is read as CR LF: after 42 the CR takes the separator's place,
    // and the LF with the 4 gives 04. A bare LF would have been skipped and given ABC. The text
    // ends at the first zero byte, and reading stops after 1024 bytes, so the 42 of the last row
    // is dropped.
    struct Case {
        const char* codePage;
        QString memo, line;
    } cases[] = {
        {"UTF-8", "41 42 43", "ABC"},
        {"UTF-8", "  41 42 43 \r\n", "ABC"},
        {"UTF-8", "41 42\r\n43", "AB\x04"}, // line breaks are not skipped
        {"UTF-8", "41 42\n43", "AB\x04"},
        {"UTF-8", "41,42,43", "ABC"},
        {"UTF-8", "0x41", ""}, // plain reader: '0x' reads as byte 0x00
        {"UTF-8", "41 00 42", "A"},
        {"UTF-8", "4", "@"},
        {"UTF-8", "", ""},
        {"GBK", "B4 AE BF DA", u(u"\u4E32\u53E3")},
        {"UTF-8", Repeat("41 ", 1024) + "42", Repeat("A", 1024)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codePage) + " " + c.memo.left(40).toStdString());
        CodePage cp(c.codePage);
        EXPECT_EQ(HexMemoToStringLine(c.memo), c.line);
    }
}

TEST(HexTools, FormatHexMemo) {
    const QString overflow =
        QStringLiteral("There are too many datas to fomat,but the max length is 1024.");
    // 1025 items of 5 characters make 5125 characters, which the overflow rows below count with.
    const QString big1025 = Repeat("0x0A,", 1025);
    // The lines are trimmed, tabs included, empty ones are dropped and the rest are joined by
    // blanks before the bytes are read. On overflow the joined text comes back as it is, and the
    // count is its length divided by 3, rounded up: 5125 characters and one blank give (5126 + 2)
    // / 3 = 1709, not 1025.
    struct Case {
        QString memo, text;
        qsizetype count;
        bool overflows;
    } cases[] = {
        {u(u"0x01,0x02\r\n0X03\uFF0C04"), "01 02 03 04 ", 4, false},
        {u(u"0x01,0x02\n0X03\uFF0C04"), "01 02 03 04 ", 4, false},
        {"41 42\r\n43", "41 42 43 ", 3, false},
        {"  01 02  \r\n\r\n\t03 \r\n", "01 02 03 ", 3, false},
        {"a b c", "A0 0C ", 2, false},
        {"", "", 0, false},
        {" \r\n \t", "", 0, false},
        {Repeat("00 ", 1024), Repeat("00 ", 1024), 1024, false},
        {Repeat("0x0A,", 1024), Repeat("0A ", 1024), 1024, false},
        {Repeat("00 ", 1025), Repeat("00 ", 1024) + "00 ", 1025, true},
        {big1025, big1025 + " ", (big1025.size() + 1 + 2) / 3, true},
        {big1025 + "\r\n1", big1025 + " 1 ", (big1025.size() + 3 + 2) / 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.memo.left(40).toStdString());
        const TFormatHexMemo r = FormatHexMemo(c.memo);
        EXPECT_EQ(r.Text, c.text);
        EXPECT_EQ(r.Count, c.count);
        EXPECT_EQ(r.Message, c.overflows ? overflow : QString());
    }
}

TEST(HexTools, FormatHexCaption) {
    const QString zh = u(u"\u683C\u5F0F\u5316\u5341\u516D\u8FDB\u5236\u6570\u636E");
    // Everything from the first parenthesis on is replaced by the new count. The blank before it
    // is added when the caption has no parenthesis yet and otherwise kept as found, which is why
    // a(b(c gives a( 7 ) without one.
    struct Case {
        QString caption;
        qsizetype count;
        QString out;
    } cases[] = {
        {zh, 3, zh + " ( 3 ) Bytes"},
        {zh + " ( 3 ) Bytes", 4, zh + " ( 4 ) Bytes"},
        {zh + " ( 1024 ) Bytes", 0, zh + " ( 0 ) Bytes"},
        {"Format To Hexade", 1025, "Format To Hexade ( 1025 ) Bytes"},
        {"a(b(c", 7, "a( 7 ) Bytes"},
        {"", 0, " ( 0 ) Bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption.toStdString());
        EXPECT_EQ(FormatHexCaption(c.caption, c.count), c.out);
    }
}

TEST(HexTools, CaptionFollowsRepeatedPresses) {
    QString caption = QStringLiteral("Format To Hexade");
    // The counts go 3, 0, 4, and each press replaces the count before it instead of adding
    // another.
    for (const char* memo : {"01 02 03", "", "0x01,0x02,0x03,0x04"}) {
        const TFormatHexMemo r = FormatHexMemo(QString::fromLatin1(memo));
        caption = FormatHexCaption(caption, r.Count);
    }
    EXPECT_EQ(caption, "Format To Hexade ( 4 ) Bytes");
}
