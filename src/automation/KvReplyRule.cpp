/*
 * Turns reply rules between three forms: the settings section, the editable TKvReplyRule and the
 * compiled bytes. KvLoadReplyRules and KvSaveReplyRules read and write the same numbered keys, so
 * a key changed in one must change in the other. KvCompileReplyRule then reads the pattern and the
 * reply through Pieces, the shared escape reader, or through KvParseHexBytes, and hands a regular
 * expression to TKvByteRegex. Loading does not check the syntax of a rule; a broken one is found
 * when it is compiled.
 */
#include "automation/KvReplyRule.h"

#include "automation/KvByteRegex.h"
#include "formats/KvIni.h"

#include <QRegularExpression>

#include <cctype>

namespace {
const QString kSection = QStringLiteral("ReplyRules");

// Gives 0 to 15, or -1 for any other character: 'B' is lowered to 'b', then 'b' - 'a' + 10 = 11.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    // The cast keeps bytes above 127 from reaching tolower as negative numbers, which it does not
    // accept.
    c = char(std::tolower(uchar(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Text with escapes into pieces; with `captures`, \0 .. \9 name a capture.
bool Pieces(const QString& text, bool captures, std::vector<TKvCompiledRule::TPiece>& out,
            QString* why) {
    // The walk is over UTF-8 bytes, so a non-ASCII character goes into the literal as its several
    // bytes.
    const QByteArray in = text.toUtf8();
    QByteArray lit;
    // Ends the literal collected so far; the exchange leaves lit empty for the next one. Empty
    // literals add no piece.
    auto flush = [&] {
        if (!lit.isEmpty())
            out.push_back({std::exchange(lit, QByteArray()), -1});
    };
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c != '\\') {
            lit += c;
            continue;
        }
        // A backslash at the very end gives '\0' here, which ends in the default branch as a
        // broken escape.
        const char e = i + 1 < in.size() ? in[i + 1] : '\0';
        ++i;
        switch (e) {
        case 'r':
            lit += '\r';
            break;
        case 'n':
            lit += '\n';
            break;
        case 't':
            lit += '\t';
            break;
        case '\\':
            lit += '\\';
            break;
        case 'x': {
            // Both digits are bounds-checked, so a text that stops after \x4 gives -1 and is
            // refused.
            const int hi = i + 1 < in.size() ? HexDigit(in[i + 1]) : -1;
            const int lo = i + 2 < in.size() ? HexDigit(in[i + 2]) : -1;
            if (hi < 0 || lo < 0) {
                if (why)
                    *why = QStringLiteral("\\x wants two hexadecimal digits");
                return false;
            }
            // \x4F gives 4 * 16 + 15 = 79, the letter O. The two digits are then skipped here, the
            // x having been passed above.
            lit += char(hi * 16 + lo);
            i += 2;
            break;
        }
        default:
            if (captures && e >= '0' && e <= '9') {
                // The literal before the capture must go out first to keep the order: ab\1c
                // becomes "ab", capture 1, "c".
                flush();
                out.push_back({QByteArray(), e - '0'});
                break;
            }
            if (why)
                *why = QStringLiteral("a broken escape \\%1 (\\r \\n \\t \\\\ \\xHH%2)")
                           .arg(QString::fromUtf8(&e, e ? 1 : 0),
                                captures ? QStringLiteral(" \\0-\\9") : QString());
            return false;
        }
    }
    flush();
    return true;
}

// These words are what KvLoadReplyRules compares with, so changing one makes saved rules load as
// text.
QString KindName(TKvReplyRule::TKind k) {
    return k == TKvReplyRule::Regex ? QStringLiteral("regex")
           : k == TKvReplyRule::Hex ? QStringLiteral("hex")
                                    : QStringLiteral("text");
}

// Values are stored in quotes and without line breaks.
QString Stored(QString v) {
    // A raw line break would split the value in the file. As the two characters \r or \n it
    // compiles to the same byte in a text pattern or reply.
    v.replace(QLatin1Char('\r'), QLatin1String("\\r"))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return KvIniQuoted(v);
}
} // namespace

// Appends to out, which stays as it was on failure. Without captures the pieces are literals only,
// and \0 to \9 count as broken escapes.
bool KvUnescapeBytes(const QString& text, QByteArray& out) {
    std::vector<TKvCompiledRule::TPiece> p;
    if (!Pieces(text, false, p, nullptr))
        return false;
    for (const auto& piece : p)
        out += piece.Bytes;
    return true;
}

// Each group is padded by itself to whole bytes: "0xA 123" gives 0A, then 0123, so the bytes 0A 01
// 23. Appends to out only when every group is good; a text without groups succeeds and adds
// nothing.
bool KvParseHexBytes(const QString& text, QByteArray& out) {
    QByteArray digits;
    for (QString g :
         text.split(QRegularExpression(QStringLiteral("[\\s,;]+")), Qt::SkipEmptyParts)) {
        if (g.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            g = g.mid(2);
        if (g.size() % 2)
            g.prepend(QLatin1Char('0'));
        // The range test comes before the narrowing to char, which would turn U+0141 into 0x41, a
        // valid digit. The digits are checked here because fromHex skips bad characters silently.
        for (QChar c : g)
            if (c.unicode() > 127 || HexDigit(char(c.unicode())) < 0)
                return false;
        digits += g.toLatin1();
    }
    out += QByteArray::fromHex(digits);
    return true;
}

bool KvCompileReplyRule(const TKvReplyRule& rule, TKvCompiledRule& out, QString* why) {
    // Starts from an empty result, so nothing of an earlier rule stays. After a failure out may be
    // partly filled and must not be used.
    out = TKvCompiledRule();
    switch (rule.Kind) {
    case TKvReplyRule::Text: {
        std::vector<TKvCompiledRule::TPiece> p;
        if (!Pieces(rule.Pattern, false, p, why))
            return false;
        for (const auto& piece : p)
            out.Needle += piece.Bytes;
        break;
    }
    case TKvReplyRule::Hex:
        if (!KvParseHexBytes(rule.Pattern, out.Needle)) {
            if (why)
                *why = QStringLiteral("not hexadecimal bytes: %1").arg(rule.Pattern);
            return false;
        }
        break;
    case TKvReplyRule::Regex: {
        auto re = std::make_shared<TKvByteRegex>();
        if (!re->Compile(rule.Pattern.toUtf8(), why))
            return false;
        out.Re = re;
        break;
    }
    }
    // An empty needle would match at every position. For text and hex the bytes are tested rather
    // than the typed pattern, since "," alone is a readable hex text with no bytes. An empty reply
    // is accepted.
    if ((rule.Kind != TKvReplyRule::Regex && out.Needle.isEmpty()) ||
        (rule.Kind == TKvReplyRule::Regex && rule.Pattern.isEmpty())) {
        if (why)
            *why = QStringLiteral("an empty pattern");
        return false;
    }
    if (rule.ReplyHex) {
        QByteArray b;
        if (!KvParseHexBytes(rule.Reply, b)) {
            if (why)
                *why = QStringLiteral("not hexadecimal bytes: %1").arg(rule.Reply);
            return false;
        }
        // Only a regular expression has captures to insert, so in the reply of a text or hex rule
        // \1 is an error.
        out.Reply.push_back({b, -1});
    } else if (!Pieces(rule.Reply, rule.Kind == TKvReplyRule::Regex, out.Reply, why)) {
        return false;
    }
    return true;
}

std::vector<TKvReplyRule> KvLoadReplyRules(const TKvIniFile& ini) {
    std::vector<TKvReplyRule> rules;
    // The bound keeps a damaged Count from causing a huge loop or a negative one.
    const int count = qBound(0, ini.ReadInteger(kSection, QStringLiteral("Count"), 0), 1000);
    for (int i = 1; i <= count; ++i) {
        const QString k = QStringLiteral("Rule%1").arg(i);
        TKvReplyRule r;
        const QString kind = ini.ReadString(kSection, k + QStringLiteral("Kind"), QString());
        // An unknown or missing kind is taken as text.
        r.Kind = kind == QLatin1String("regex") ? TKvReplyRule::Regex
                 : kind == QLatin1String("hex") ? TKvReplyRule::Hex
                                                : TKvReplyRule::Text;
        r.Pattern =
            KvIniUnquoted(ini.ReadString(kSection, k + QStringLiteral("Pattern"), QString()));
        r.WholeLine = ini.ReadBool(kSection, k + QStringLiteral("WholeLine"), false);
        r.ReplyHex = ini.ReadString(kSection, k + QStringLiteral("ReplyKind"), QString()) ==
                     QLatin1String("hex");
        r.Reply = KvIniUnquoted(ini.ReadString(kSection, k + QStringLiteral("Reply"), QString()));
        // Held between 0 and one day, 86,400,000 ms.
        r.DelayMs = qBound(0, ini.ReadInteger(kSection, k + QStringLiteral("DelayMs"), 0),
                           24 * 3600 * 1000);
        r.Once = ini.ReadBool(kSection, k + QStringLiteral("Once"), false);
        r.Enabled = ini.ReadBool(kSection, k + QStringLiteral("Enabled"), true);
        // Rules without a pattern are dropped, so a rule's place in the result can be lower than
        // its number in the file.
        if (!r.Pattern.isEmpty())
            rules.push_back(r);
    }
    return rules;
}

void KvSaveReplyRules(TKvIniFile& ini, const std::vector<TKvReplyRule>& rules) {
    // Erased first, or saving three rules over five would leave the keys of Rule4 and Rule5
    // behind.
    ini.EraseSection(kSection);
    ini.WriteInteger(kSection, QStringLiteral("Count"), int(rules.size()));
    for (size_t i = 0; i < rules.size(); ++i) {
        const TKvReplyRule& r = rules[i];
        const QString k = QStringLiteral("Rule%1").arg(i + 1);
        ini.WriteString(kSection, k + QStringLiteral("Kind"), KindName(r.Kind));
        ini.WriteString(kSection, k + QStringLiteral("Pattern"), Stored(r.Pattern));
        ini.WriteBool(kSection, k + QStringLiteral("WholeLine"), r.WholeLine);
        ini.WriteString(kSection, k + QStringLiteral("ReplyKind"),
                        r.ReplyHex ? QStringLiteral("hex") : QStringLiteral("text"));
        ini.WriteString(kSection, k + QStringLiteral("Reply"), Stored(r.Reply));
        ini.WriteInteger(kSection, k + QStringLiteral("DelayMs"), r.DelayMs);
        ini.WriteBool(kSection, k + QStringLiteral("Once"), r.Once);
        ini.WriteBool(kSection, k + QStringLiteral("Enabled"), r.Enabled);
    }
}
