// Highlight rules: what each kind of rule colours in a line, rules that cannot
// match, and the list kept in the configuration file.
#include "formats/KvIni.h"
#include "logmodel/KvHighlightRules.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
TKvHighlightRule HighlightRule(const char* pattern, bool regex, bool matchCase, bool wholeLine,
                               int64_t text = 0xFF0000, int64_t back = -1) {
    TKvHighlightRule r;
    r.Pattern = QString::fromUtf8(pattern);
    r.Regex = regex;
    r.CaseSensitive = matchCase;
    r.WholeLine = wholeLine;
    r.Text = text;
    r.Background = back;
    return r;
}

// Spans as "col+len" items, for comparing at a glance.
QString SpansOf(const TKvHighlightRules& rules, const QString& line) {
    std::vector<TKvHighlightSpan> spans;
    rules.Apply(line, spans);
    QStringList out;
    for (const TKvHighlightSpan& s : spans)
        out << QStringLiteral("%1+%2").arg(s.Col).arg(s.Len);
    return out.join(QLatin1Char(' '));
}
} // namespace

TEST(HighlightRules, EachKindOfRuleColoursWhatItShould) {
    struct TCase {
        TKvHighlightRule Rule;
        const char* Line;
        const char* Spans;
    } cases[] = {
        {HighlightRule("err", false, false, false), "ERR: err and Err", "0+3 5+3 13+3"},
        {HighlightRule("err", false, true, false), "ERR: err and Err", "5+3"},
        {HighlightRule("err", false, false, true), "boot ok, then ERR", "0+17"},
        {HighlightRule("fail", false, false, true), "all good", ""},
        {HighlightRule("e\\d+", true, false, false), "e1 x E22 e", "0+2 5+3"},
        {HighlightRule("E\\d+", true, true, false), "e1 x E22 e", "5+3"},
        {HighlightRule("warn|fatal", true, false, true), "a FATAL thing", "0+13"},
        // Matches of nothing mark nothing; the non-empty ones still count.
        {HighlightRule("x*", true, false, false), "abxxc", "2+2"},
        // A plain text is taken as it is, not as an expression.
        {HighlightRule("a.c", false, false, false), "abc a.c", "4+3"},
        // Overlapping plain matches: each starts after the last.
        {HighlightRule("aa", false, false, false), "aaaaa", "0+2 2+2"},
    };
    for (const TCase& c : cases) {
        TKvHighlightRules rules;
        rules.SetRules({c.Rule});
        EXPECT_TRUE(rules.Problems().isEmpty()) << c.Rule.Pattern.toStdString();
        EXPECT_EQ(SpansOf(rules, QString::fromUtf8(c.Line)), QString::fromUtf8(c.Spans))
            << c.Rule.Pattern.toStdString() << " on " << c.Line;
        EXPECT_EQ(rules.Marks(QString::fromUtf8(c.Line)), *c.Spans != '\0') << c.Line;
    }
}

TEST(HighlightRules, LaterRulesComeAfterEarlierOnesAndColoursTravel) {
    TKvHighlightRules rules;
    rules.SetRules({HighlightRule("boot", false, false, true, -1, 0x00FF00),
                    HighlightRule("error", false, false, false, 0xFF0000)});
    std::vector<TKvHighlightSpan> spans;
    rules.Apply(QStringLiteral("boot error"), spans);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].Background, 0x00FF00);
    EXPECT_EQ(spans[0].Text, -1);
    EXPECT_EQ(spans[1].Col, 5);
    EXPECT_EQ(spans[1].Text, 0xFF0000);
}

TEST(HighlightRules, RulesThatCannotMatchAreNamedAndMarkNothing) {
    TKvHighlightRule off = HighlightRule("boot", false, false, true);
    off.Enabled = false;
    TKvHighlightRules rules;
    rules.SetRules({HighlightRule("(unclosed", true, false, true),
                    HighlightRule("", false, false, true), off,
                    HighlightRule("boot", false, false, true, -1, -1)});
    const QStringList problems = rules.Problems();
    ASSERT_EQ(problems.size(), 2);
    EXPECT_TRUE(problems[0].startsWith(QStringLiteral("Rule 1: ")));
    EXPECT_TRUE(problems[1].startsWith(QStringLiteral("Rule 2: ")));
    // Off, or without a colour: nothing to draw either.
    EXPECT_FALSE(rules.Active());
    EXPECT_EQ(SpansOf(rules, QStringLiteral("(unclosed boot")), QString());
    EXPECT_FALSE(rules.Marks(QStringLiteral("(unclosed boot")));
}

TEST(HighlightRules, PresetsComeOffAndTheListSurvivesTheFile) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Kelvaro.ini"));
    {
        // Other sections of the file stay as they were.
        TKvIniFile ini(file);
        ini.WriteString(QStringLiteral("Other"), QStringLiteral("Key"), QStringLiteral("kept"));
        ini.UpdateFile();
    }
    TKvHighlightRules rules;
    rules.Load(file);
    ASSERT_EQ(rules.Rules().size(), 3u);
    for (const TKvHighlightRule& r : rules.Rules())
        EXPECT_FALSE(r.Enabled);
    EXPECT_FALSE(rules.Active());
    EXPECT_TRUE(rules.Rules()[0].Regex);
    EXPECT_EQ(SpansOf(rules, QStringLiteral("fatal error")), QString());

    // Blanks at either end, quotes, an equals sign and INI comment characters.
    TKvHighlightRule odd = HighlightRule(" \"a=b\"; #c ", false, true, false, -1, 0x123456);
    TKvHighlightRule off = HighlightRule("warn", true, false, true, 0xABCDEF);
    off.Enabled = false;
    rules.SetRules({odd, off});
    rules.Save(file);
    TKvHighlightRules again;
    again.Load(file);
    EXPECT_EQ(again.Rules(), rules.Rules());
    EXPECT_EQ(TKvIniFile(file).ReadString(QStringLiteral("Other"), QStringLiteral("Key"), {}),
              QStringLiteral("kept"));

    // An empty list stays empty: the presets come only to a file without one.
    rules.SetRules({});
    rules.Save(file);
    again.Load(file);
    EXPECT_TRUE(again.Rules().empty());
}

TEST(HighlightRules, AFileThatCannotBeWrittenSaysSo) {
    QTemporaryDir dir;
    TKvHighlightRules rules;
    rules.SetRules(TKvHighlightRules::Presets());
    EXPECT_THROW(rules.Save(dir.filePath(QStringLiteral("missing/Kelvaro.ini"))), EKvIniError);
}
