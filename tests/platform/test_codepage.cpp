#include "formats/KvCodePage.h"
#include "support/KvPrint.h"
#include "support/KvStrings.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sets KELVARO_CODEPAGE and the locale for one test and restores both afterwards.
class CodePageEnv {
public:
    // The initialisers save the old values before the body overwrites them. A codePage of nullopt
    // removes the variable, while an empty array leaves it set but empty.
    explicit CodePageEnv(std::optional<QByteArray> codePage, const QByteArray& locale = "C.UTF-8")
        : m_oldCodePage(saved("KELVARO_CODEPAGE")), m_oldLcAll(saved("LC_ALL")) {
        set("KELVARO_CODEPAGE", codePage);
        set("LC_ALL", locale);
        // This must come after both variables are set, since a name that was already looked up
        // would otherwise stay in force.
        KvCodePageReset();
    }
    ~CodePageEnv() {
        set("KELVARO_CODEPAGE", m_oldCodePage);
        set("LC_ALL", m_oldLcAll);
        // Without this second reset, the next test could still see the code page chosen under this
        // object's settings.
        KvCodePageReset();
    }

private:
    static std::optional<QByteArray> saved(const char* name) {
        // qgetenv returns an empty array for an unset variable as well as for an empty one, so
        // this check is what lets the destructor restore the exact state.
        if (!qEnvironmentVariableIsSet(name))
            return std::nullopt;
        return qgetenv(name);
    }
    static void set(const char* name, const std::optional<QByteArray>& value) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }

    std::optional<QByteArray> m_oldCodePage;
    std::optional<QByteArray> m_oldLcAll;
};

// U+FFFD, the character expected wherever bytes do not decode.
const QString kReplacement(QChar(0xFFFD));

} // namespace

TEST(CodePage, NameFollowsVariableAndLocale) {
    struct Row {
        std::optional<QByteArray> codePage;
        QByteArray locale;
        QString name;
    };
    const Row rows[] = {
        {std::nullopt, "C.UTF-8", "UTF-8"},
        // The C locale reports ASCII, which counts as UTF-8.
        {std::nullopt, "C", "UTF-8"},
        {std::nullopt, "no_SUCH.locale", "UTF-8"},
        {"", "C.UTF-8", "UTF-8"},
        {"GBK", "C.UTF-8", "GBK"},
        {" Shift_JIS ", "C.UTF-8", "Shift_JIS"},
        {"latin1", "C.UTF-8", "ISO-8859-1"},
        {"utf8", "C", "UTF-8"},
        // Unknown and non-byte-oriented names fall back to the locale.
        {"NoSuchCodePage", "C.UTF-8", "UTF-8"},
        {"UTF-16", "C.UTF-8", "UTF-8"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE((row.codePage ? *row.codePage : QByteArray("(unset)")).toStdString() + " / " +
                     row.locale.toStdString());
        // Built anew for each row and destroyed at the end of the pass, so no row inherits the
        // name found for the one before.
        CodePageEnv env(row.codePage, row.locale);
        EXPECT_EQ(KvCodePageName(), row.name);
    }
}

TEST(CodePage, VariableIsReadOnceUntilReset) {
    CodePageEnv env("GBK");
    EXPECT_EQ(KvCodePageName(), "GBK");
    // Changing the variable behind env's back is harmless to later tests, because env saved the
    // earlier value when it was constructed.
    qputenv("KELVARO_CODEPAGE", "latin1");
    EXPECT_EQ(KvCodePageName(), "GBK");
    EXPECT_EQ(KvAnsiEncode(u(u"中")), QByteArray("\xD6\xD0"));
    KvCodePageReset();
    EXPECT_EQ(KvCodePageName(), "ISO-8859-1");
    // é is the single byte E9 in ISO-8859-1, and 中 has no place there, so it becomes '?'.
    EXPECT_EQ(KvAnsiEncode(u(u"é中")), QByteArray("\xE9?"));
}

TEST(CodePage, Utf8ByDefault) {
    CodePageEnv env(std::nullopt);
    const QByteArray bytes("A\xE4\xB8\xAD\xE6\x96\x87");
    EXPECT_EQ(KvAnsiDecode(bytes), u(u"A中文"));
    EXPECT_EQ(KvAnsiEncode(u(u"A中文")), bytes);
    // The literal is split because a hex escape takes in every hex digit that follows, and b is
    // one.
    EXPECT_EQ(KvAnsiDecode(QByteArray("a\xFF"
                                      "b")),
              "a" + kReplacement + "b");
}

TEST(CodePage, DecodeTable) {
    struct Row {
        const char* codePage;
        QByteArray bytes;
        QString text;
    };
    const Row rows[] = {
        {"GBK", "\xD6\xD0\xCE\xC4", u(u"中文")},
        {"GBK", QByteArray("ab\0c", 4), QString::fromUtf16(u"ab\0c", 4)},
        // A bad trail byte spoils only the lead byte; the next byte decodes by itself.
        {"GBK",
         "\x81\x20"
         "x",
         kReplacement + " x"},
        {"GBK",
         "A\xFF"
         "B",
         "A" + kReplacement + "B"},
        // A character cut at the end of the data.
        {"GBK", "A\xD6", "A" + kReplacement},
        {"Shift_JIS", "\x82\xA0\xB1", u(u"あｱ")},
        {"latin1", "\xE9\x80\xFF", u(u"é\u0080ÿ")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.codePage) + " " + row.bytes.toHex(' ').toStdString());
        CodePageEnv env(QByteArray(row.codePage));
        EXPECT_EQ(KvAnsiDecode(row.bytes), row.text);
        // The pointer and length form must agree with the QByteArray form, including for the row
        // with a zero byte in the middle.
        EXPECT_EQ(KvAnsiDecode(row.bytes.constData(), row.bytes.size()), row.text);
    }
}

TEST(CodePage, DecodeReadsOnlyTheGivenLength) {
    CodePageEnv env("GBK");
    const char data[] = "\xD6\xD0\xCE\xC4";
    EXPECT_EQ(KvAnsiDecode(data, 2), u(u"中"));
    // The third byte, CE, is a lead byte whose trail lies beyond the given length, so it yields
    // one replacement character instead of pairing with C4.
    EXPECT_EQ(KvAnsiDecode(data, 3), u(u"中") + kReplacement);
    EXPECT_EQ(KvAnsiDecode(data, 0), QString());
    // A null pointer gives an empty string even when the length is not zero.
    EXPECT_EQ(KvAnsiDecode(nullptr, 5), QString());
}

// Nothing is carried from one call to the next, so a caller that receives data in pieces has to
// join a split character before decoding it.
TEST(CodePage, SplitDoubleByteCharacterDecodesAsTwoHalves) {
    CodePageEnv env("GBK");
    const QByteArray whole("\xD6\xD0");
    EXPECT_EQ(KvAnsiDecode(whole.left(1)), kReplacement);
    EXPECT_EQ(KvAnsiDecode(whole.mid(1)), kReplacement);
    EXPECT_EQ(KvAnsiDecode(whole), u(u"中"));
    // A trail byte in the ASCII range reads as that ASCII character on its own.
    EXPECT_EQ(KvAnsiDecode(QByteArray("\x81\x40")), u(u"丂"));
    EXPECT_EQ(KvAnsiDecode(QByteArray("\x81")), kReplacement);
    EXPECT_EQ(KvAnsiDecode(QByteArray("\x40")), "@");
}

TEST(CodePage, EncodeTable) {
    struct Row {
        const char* codePage;
        QString text;
        QByteArray bytes;
    };
    const QString loneHigh(QChar(0xD83D));
    const Row rows[] = {
        {"GBK", u(u"中文"), "\xD6\xD0\xCE\xC4"},
        {"GBK", u(u"a\u0E01b"), "a?b"},
        // One '?' for a whole surrogate pair, one for each lone surrogate.
        {"GBK", u(u"x😀y"), "x?y"},
        {"GBK", "x" + loneHigh, "x?"},
        {"GBK", loneHigh + "x" + loneHigh, "?x?"},
        {"Shift_JIS", u(u"あł€"), "\x82\xA0??"},
        {"latin1", u(u"éłÿ"), "\xE9?\xFF"},
        // A stateful code page shifts back to ASCII for the '?' and at the end.
        {"ISO-2022-JP", u(u"あłい"), "\x1B$B$\"\x1B(B?\x1B$B$$\x1B(B"},
        {"UTF-8", u(u"ł😀"), "\xC5\x82\xF0\x9F\x98\x80"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.codePage) + " " + row.text.toStdString());
        CodePageEnv env(QByteArray(row.codePage));
        // Compared as hex so that a failure prints readable bytes even where the output holds
        // escape characters.
        EXPECT_EQ(KvAnsiEncode(row.text).toHex(' '), row.bytes.toHex(' '));
    }
}

TEST(CodePage, LongMixedTextRoundTrips) {
    // Alternating scripts make the shift sequences outgrow any fixed output estimate.
    QString text;
    for (int i = 0; i < 5000; ++i)
        text += (i % 2) ? u(u"あ") : u(u"a");
    CodePageEnv env("ISO-2022-JP");
    const QByteArray bytes = KvAnsiEncode(text);
    // Each あ takes 8 bytes: 3 to shift in, 2 for the character and 3 to shift back. With the
    // 1-byte a, a pair takes 9, so 2500 pairs give 22500 bytes against a bound of 20000.
    EXPECT_GT(bytes.size(), text.size() * 4);
    EXPECT_EQ(KvAnsiDecode(bytes), text);
}

TEST(CodePage, ThreadsDecodeIndependently) {
    CodePageEnv env("GBK");
    QByteArray bytes;
    QString expected;
    for (int i = 0; i < 2000; ++i) {
        bytes += "\xD6\xD0"
                 "A\xCE\xC4";
        expected += u(u"中A文");
    }
    std::vector<QString> results(4);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop variable moves on while the thread runs. The
    // results vector already has its full size, so each thread writes only its own element and
    // nothing is reallocated.
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            QString last;
            for (int i = 0; i < 50; ++i)
                last = KvAnsiDecode(bytes);
            results[t] = last;
        });
    // All threads must finish before the results are read, and env stays alive until then.
    for (std::thread& t : threads)
        t.join();
    for (const QString& r : results)
        EXPECT_EQ(r, expected);
}

TEST(CodePage, BytesToLatin1Text) {
    QByteArray all;
    // The counter is an int because an 8-bit one would wrap before reaching 256 and the loop would
    // not end.
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString text = KvBytesToLatin1Text(all.constData(), all.size());
    // A fatal check, since the loop below would index past the end of a shorter string.
    ASSERT_EQ(text.size(), 256);
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(text[b].unicode(), b);
    EXPECT_EQ(KvTextToLowBytes(text), all);
    EXPECT_EQ(KvBytesToLatin1Text(nullptr, 3), QString());
}

TEST(CodePage, TextToLowBytesTable) {
    struct Row {
        QString text;
        QByteArray bytes;
    };
    // Only the low 8 bits of each code unit are kept, so U+0141 becomes 41 and U+4E2D becomes 2D.
    const Row rows[] = {
        {u(u"\u0141"), "\x41"},
        {u(u"\u00FF"), "\xFF"},
        {u(u"\u4E2D"), "\x2D"},
        {QString(QChar(0)), QByteArray(1, '\0')},
        // A surrogate pair gives one byte per code unit: D83D DE00.
        {u(u"😀"), QByteArray("\x3D\x00", 2)},
        {QString(), QByteArray()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(KvTextToLowBytes(row.text), row.bytes);
    }
}

namespace {
// The fast decoder against Qt's own, unit for unit.
::testing::AssertionResult DecodesLikeQt(const QByteArray& b) {
    // UTF-8 never decodes to more UTF-16 units than it has bytes: a 4-byte sequence gives two
    // units, and shorter ones give one. The extra element keeps the pointer valid for empty input.
    std::vector<char16_t> out(size_t(b.size()) + 1);
    const qsizetype n = KvUtf8Decode(b.constData(), b.size(), out.data());
    const QString want = QString::fromUtf8(b);
    const QString got(reinterpret_cast<const QChar*>(out.data()), n);
    if (got == want)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "bytes " << b.toHex(' ').constData() << ": got "
           << QByteArray(reinterpret_cast<const char*>(got.utf16()), got.size() * 2)
                  .toHex(' ')
                  .constData();
}
} // namespace

TEST(CodePage, Utf8DecodeMatchesQtOnEverySequenceUpToThreeBytes) {
    // Every 1- and 2-byte text, and every 3-byte one that starts with a lead byte.
    for (int a = 0; a < 256; ++a) {
        // ASSERT stops at the first mismatch, which keeps a broken decoder from printing many
        // thousands of failures.
        ASSERT_TRUE(DecodesLikeQt(QByteArray(1, char(a))));
        for (int b = 0; b < 256; ++b) {
            const char two[2] = {char(a), char(b)};
            ASSERT_TRUE(DecodesLikeQt(QByteArray(two, 2)));
        }
    }
    // The second and third bytes run from 70 to CF, which covers the continuation bytes 80 to BF
    // and 16 values on either side. That makes 64 * 96 * 96 = 589824 texts.
    for (int a = 0xC0; a < 256; ++a)
        for (int b = 0x70; b < 0xD0; ++b)
            for (int c = 0x70; c < 0xD0; ++c) {
                const char three[3] = {char(a), char(b), char(c)};
                ASSERT_TRUE(DecodesLikeQt(QByteArray(three, 3)));
            }
}

TEST(CodePage, Utf8DecodeMatchesQtOnMixedText) {
    const QByteArray cases[] = {
        "\xEF\xBB\xBF"
        "abc", // opening byte order mark
        "a\xEF\xBB\xBF"
        "b",                                // one further on is a character
        "\xF0\x9F\x98\x80 smile",           // outside the basic plane
        "\xF4\x8F\xBF\xBF\xF4\x90\x80\x80", // last code point, then past it
        "\xED\xA0\x80\xED\xBF\xBF",         // surrogates
        "\xE0\x80\x80\xC1\xBF",             // overlong forms
        "\xE2\x82",                         // cut short at the end
        "\xF0\x9F\x98",                     // likewise
        "ab\r\n\xC3\xA9\xE4\xB8\xAD",       // line break, Latin-1 and CJK
    };
    for (const QByteArray& c : cases)
        EXPECT_TRUE(DecodesLikeQt(c));
    // Random texts weighted to bytes that start or continue sequences, long
    // enough that sequences fall across and at the ends of 16-byte blocks.
    uint32_t x = 7;
    for (int k = 0; k < 200000; ++k) {
        QByteArray b;
        x = x * 1103515245u + 12345u;
        const int len = int(x >> 16) % 72;
        for (int j = 0; j < len; ++j) {
            x = x * 1103515245u + 12345u;
            const uint8_t r = uint8_t(x >> 16);
            b += char(r < 64 ? 0x20 + r % 64 : r < 160 ? 0x80 | (r & 0x3F) : r);
        }
        ASSERT_TRUE(DecodesLikeQt(b));
    }
}
