// Reply rules: patterns found in bytes as they arrive, and the rules kept in
// a port's settings file.
#include "automation/KvReplyMatcher.h"
#include "formats/KvIni.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// Feeds byte streams to the reply matcher and compares the replies that come due, then sends a
// rule list through a settings file and back. Rule builds a rule with the three fields a case
// needs, and tests set the rest by hand. FeedCut pushes a stream through Feed in pieces, so a
// match has to survive the gap between two reads. The matcher keeps that partial state, its fire
// counts and its switched-off rules between calls, so most loops build a fresh matcher for each
// cut. SetRules comes before Feed, and a rule's index in that list is how replies and refusals
// name it.
TKvReplyRule Rule(TKvReplyRule::TKind kind, const QString& pattern, const QString& reply) {
    TKvReplyRule r;
    r.Kind = kind;
    r.Pattern = pattern;
    r.Reply = reply;
    return r;
}

// Feeds `stream` in pieces cut at `cuts` and gives every reply's bytes.
QList<QByteArray> FeedCut(TKvReplyMatcher& m, const QByteArray& stream, std::vector<qsizetype> cuts,
                          std::vector<int>* off = nullptr) {
    std::vector<TKvReplyDue> due;
    // The closing cut sends whatever follows the last one given. Cuts must ascend, because each
    // length is c - at; a cut of 0 or of the full size just makes one empty read.
    cuts.push_back(stream.size());
    qsizetype at = 0;
    for (qsizetype c : cuts) {
        m.Feed(stream.constData() + at, c - at, due, off);
        at = c;
    }
    QList<QByteArray> out;
    for (const auto& d : due)
        out << d.Bytes;
    return out;
}
} // namespace

TEST(ReplyMatcher, EachKindMatchesWhereverTheReadsSplitIt) {
    struct Case {
        TKvReplyRule Rule;
        QByteArray Stream;
        QByteArray Reply;
    };
    // ReplyHex makes the reply two bytes, 01 and 02, instead of the five characters typed. The
    // pattern mixes upper and lower case digits on purpose of coverage: both have to parse.
    TKvReplyRule hexReply =
        Rule(TKvReplyRule::Hex, QStringLiteral("AA 55 0d"), QStringLiteral("01 02"));
    hexReply.ReplyHex = true;
    // Doubled backslashes reach the matcher as escapes it must decode itself. The hex stream is
    // given a length of 5 because it starts with a zero byte, which would end a plain literal. The
    // regex streams end their match on the last byte needed: the semicolon after id=(\d+) keeps a
    // read ending at "id=4" from counting as a full match.
    const std::vector<Case> cases = {
        {Rule(TKvReplyRule::Text, QStringLiteral("login: "), QStringLiteral("root\\r")),
         "Welcome\r\nboard login: ", "root\r"},
        {Rule(TKvReplyRule::Text, QStringLiteral("\\x1b[K>"), QStringLiteral("\\x03")),
         "abc\x1b[K>xyz", "\x03"},
        {hexReply, QByteArray("\x00\xAA\x55\x0D\xFF", 5), QByteArray("\x01\x02", 2)},
        {Rule(TKvReplyRule::Regex, QStringLiteral("Hit any key to stop autoboot: +\\d"),
              QStringLiteral(" ")),
         "U-Boot 2024\r\nHit any key to stop autoboot:  3", " "},
        {Rule(TKvReplyRule::Regex, QStringLiteral("user (\\w+) id=(\\d+);"),
              QStringLiteral("hi \\1 #\\2\\r\\n")),
         "...user alice id=42;", "hi alice #42\r\n"},
    };
    for (const Case& c : cases) {
        // Both ends are included, so a pattern is also tried with an empty first read and an empty
        // last one.
        for (qsizetype cut = 0; cut <= c.Stream.size(); ++cut) {
            TKvReplyMatcher m;
            QStringList problems;
            m.SetRules({c.Rule}, &problems);
            ASSERT_TRUE(problems.isEmpty()) << problems.join(' ').toStdString();
            const auto replies = FeedCut(m, c.Stream, {cut});
            ASSERT_EQ(replies.size(), 1) << c.Rule.Pattern.toStdString() << " cut at " << cut;
            EXPECT_EQ(replies[0], c.Reply) << c.Rule.Pattern.toStdString();
        }
        // One byte a read, as a slow line delivers them.
        TKvReplyMatcher m;
        m.SetRules({c.Rule});
        std::vector<qsizetype> cuts;
        // Cuts run from 1 to size - 1, and FeedCut adds the size itself, which makes every piece
        // one byte long.
        for (qsizetype k = 1; k < c.Stream.size(); ++k)
            cuts.push_back(k);
        EXPECT_EQ(FeedCut(m, c.Stream, cuts).size(), 1) << c.Rule.Pattern.toStdString();
    }
}

TEST(ReplyMatcher, ManyRulesEachFindTheirOwnPattern) {
    // Patterns that share their rarest bytes, prefixes and ends.
    std::vector<TKvReplyRule> rules;
    QByteArray stream = "noise: ";
    // Even rules look like "L:4:" and odd ones like "login5: ". Each third entry is followed by
    // ":x", and the stream opens with "noise: ", so endings turn up where no pattern is complete.
    // Each pattern still occurs once, as "login1: " is not contained in "login11: ".
    for (int i = 0; i < 20; ++i) {
        const QString p =
            i % 2 ? QStringLiteral("login%1: ").arg(i) : QStringLiteral("L:%1:").arg(i);
        rules.push_back(Rule(TKvReplyRule::Text, p, QString::number(i)));
        stream += "..." + p.toLatin1() + (i % 3 ? "" : ":x");
    }
    // 3A 0D is a colon and a carriage return. Colons are all over the stream, but only the tail
    // added below follows one with 0D. The reply bytes 68 65 78 spell "hex".
    TKvReplyRule hex = Rule(TKvReplyRule::Hex, QStringLiteral("3A 0D"), QStringLiteral("68 65 78"));
    hex.ReplyHex = true;
    rules.push_back(hex);
    stream += ":\r";
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        TKvReplyMatcher m;
        m.SetRules(rules);
        QList<QByteArray> replies = FeedCut(m, stream, {cut});
        QList<QByteArray> want;
        for (int i = 0; i < 20; ++i)
            want << QByteArray::number(i);
        want << "hex";
        // Both lists are sorted as bytes, "10" before "2", so the test fixes which replies come
        // and how many, not their order.
        std::sort(replies.begin(), replies.end());
        std::sort(want.begin(), want.end());
        ASSERT_EQ(replies, want) << "cut at " << cut;
    }
}

TEST(ReplyMatcher, OnceFiresOnceAndEveryTimeEachTime) {
    // Holds four ">" and three "ok", so the first rule owes four replies and the Once rule one.
    const QByteArray stream = "> ok > ok > ok >";
    TKvReplyRule every = Rule(TKvReplyRule::Text, QStringLiteral(">"), QStringLiteral("a"));
    TKvReplyRule once = Rule(TKvReplyRule::Text, QStringLiteral("ok"), QStringLiteral("b"));
    once.Once = true;
    once.DelayMs = 250;
    TKvReplyMatcher m;
    m.SetRules({every, once});
    std::vector<TKvReplyDue> due;
    m.Feed(stream.constData(), stream.size(), due);
    int a = 0, b = 0;
    for (const auto& d : due) {
        if (d.Rule == 0)
            ++a;
        if (d.Rule == 1) {
            ++b;
            EXPECT_EQ(d.DelayMs, 250);
        }
    }
    EXPECT_EQ(a, 4);
    EXPECT_EQ(b, 1);
    // A Once rule that has fired reports itself off, while its neighbour stays on.
    EXPECT_FALSE(m.RuleOn(1));
    EXPECT_TRUE(m.RuleOn(0));
    // A new session arms it again.
    m.Reset();
    due.clear();
    // Feed appends to due, hence the clear before it. "ok" matches the second rule alone, so one
    // reply shows that Reset armed it.
    m.Feed("ok", 2, due);
    EXPECT_EQ(due.size(), 1u);
}

TEST(ReplyMatcher, RuleFiringTooOftenIsSwitchedOffOnce) {
    for (const int stepMs : {10, 100}) {
        std::int64_t now = 1000000;
        TKvReplyMatcher m;
        // The clock is read through a reference to now, so adding stepMs between feeds is all the
        // time the matcher sees pass and the test needs no sleeping.
        m.Now = [&] { return now; };
        m.SetRules({Rule(TKvReplyRule::Text, QStringLiteral("ping"), QStringLiteral("ping"))});
        std::vector<TKvReplyDue> due;
        std::vector<int> off;
        for (int i = 0; i < 40; ++i) {
            m.Feed("ping", 4, due, &off);
            now += stepMs;
        }
        if (stepMs == 10) {
            // 40 in 400 ms: the 21st within a second switches it off.
            EXPECT_EQ(due.size(), size_t(TKvReplyMatcher::kMaxPerSecond));
            // The index is reported a single time, although matching pings go on arriving after
            // the switch-off.
            EXPECT_EQ(off, std::vector<int>{0});
            EXPECT_FALSE(m.RuleOn(0));
        } else {
            // 10 a second stays under the limit.
            EXPECT_EQ(due.size(), 40u);
            EXPECT_TRUE(off.empty());
        }
    }
}

TEST(ReplyMatcher, WholeLineTextMatchesOnlyWholeLines) {
    TKvReplyRule ok = Rule(TKvReplyRule::Text, QStringLiteral("OK"), QStringLiteral("next\\r"));
    ok.WholeLine = true;
    struct Case {
        QByteArray Stream;
        int Replies;
    };
    // CR, LF and CRLF each end a line, and CRLF counts as one end, so the fifth stream gives three
    // replies. "OK" with no ending gives none, as more text could still follow on that line. The
    // streams of 5000 bytes check that an overlong line is still remembered as one when "OK"
    // follows it.
    const std::vector<Case> cases = {
        {"OK\r\n", 1},
        {"AT\r\nOK\r\n", 1},
        {"NOK\r\n", 0},
        {"OKAY\n", 0},
        {"OK\rOK\nOK\r\n", 3},
        {"OK", 0},
        {"\r\n\r\nOK\n", 1},
        {QByteArray(5000, 'x') + "OK\n", 0},
        {QByteArray(5000, 'x') + "\nOK\n", 1},
    };
    for (const Case& c : cases) {
        // Short streams are cut at every byte. The long ones step by 5003 / 50 = 100, which
        // includes the cut at 5000: the second read then begins with "OK", yet that is not the
        // start of a line.
        for (qsizetype cut = 0; cut <= c.Stream.size();
             cut += std::max<qsizetype>(1, c.Stream.size() / 50)) {
            TKvReplyMatcher m;
            m.SetRules({ok});
            EXPECT_EQ(FeedCut(m, c.Stream, {cut}).size(), c.Replies)
                << c.Stream.left(20).toStdString() << " cut at " << cut;
        }
    }
}

TEST(ReplyMatcher, BrokenRulesAreToldAndKeepTheirPlace) {
    TKvReplyMatcher m;
    QStringList problems;
    // The first four fail in turn on an unknown escape, an open group, digits that are not hex,
    // and a group reference in a rule without groups. The fourth shares the pattern "go" with the
    // last, so a broken rule that still fired would give a second reply.
    m.SetRules({Rule(TKvReplyRule::Text, QStringLiteral("a\\q"), QStringLiteral("x")),
                Rule(TKvReplyRule::Regex, QStringLiteral("(unclosed"), QStringLiteral("x")),
                Rule(TKvReplyRule::Hex, QStringLiteral("GG"), QStringLiteral("x")),
                Rule(TKvReplyRule::Text, QStringLiteral("go"), QStringLiteral("\\1")),
                Rule(TKvReplyRule::Text, QStringLiteral("go"), QStringLiteral("went"))},
               &problems);
    EXPECT_EQ(problems.size(), 4) << problems.join('\n').toStdString();
    std::vector<TKvReplyDue> due;
    m.Feed("go", 2, due);
    ASSERT_EQ(due.size(), 1u);
    // Refused rules keep their slots, so the good one is still number 4 and indexes stay in step
    // with the caller's list.
    EXPECT_EQ(due[0].Rule, 4);
    EXPECT_EQ(due[0].Bytes, QByteArray("went"));
}

TEST(ReplyRules, SavedAndLoadedWithoutTouchingOtherSections) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("port.ini"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Setting]\r\nBaudRate=13\r\n[Other]\r\nKey= value \r\n");
    }
    // The pattern ends in a space and the reply begins with one. Both must come back although a
    // plain value in the same file is read trimmed, as the "Key" check further down shows.
    TKvReplyRule a =
        Rule(TKvReplyRule::Text, QStringLiteral("login: "), QStringLiteral(" root\\r\\n"));
    a.WholeLine = false;
    a.DelayMs = 120;
    a.Once = true;
    TKvReplyRule b =
        Rule(TKvReplyRule::Regex, QStringLiteral("v(\\d+)\\.(\\d+)"), QStringLiteral("\\2.\\1"));
    b.Enabled = false;
    TKvReplyRule c = Rule(TKvReplyRule::Hex, QStringLiteral("AA 55"), QStringLiteral("0D 0A"));
    c.ReplyHex = true;
    TKvReplyRule d =
        Rule(TKvReplyRule::Text, QStringLiteral("OK"), QStringLiteral("line\nbreak \"q\""));
    d.WholeLine = true;
    const std::vector<TKvReplyRule> rules = {a, b, c, d};
    {
        // UpdateFile and the end of this scope come before the second object opens the file, so
        // loading is tested against what was written to disk.
        TKvIniFile ini(file);
        KvSaveReplyRules(ini, rules);
        ini.UpdateFile();
    }
    TKvIniFile ini(file);
    auto loaded = KvLoadReplyRules(ini);
    ASSERT_EQ(loaded.size(), rules.size());
    // The fourth rule is left out because its reply holds a real line break and is not stored
    // character for character.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(loaded[i], rules[i]) << i;
    // A line break is kept as its escape: the same bytes go out.
    QByteArray want, got;
    ASSERT_TRUE(KvUnescapeBytes(d.Reply, want));
    ASSERT_TRUE(KvUnescapeBytes(loaded[3].Reply, got));
    EXPECT_EQ(got, want);
    EXPECT_TRUE(loaded[3].WholeLine);
    EXPECT_EQ(ini.ReadString(QStringLiteral("Setting"), QStringLiteral("BaudRate"), QString()),
              QStringLiteral("13"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Other"), QStringLiteral("Key"), QString()),
              QStringLiteral("value"));
    // Fewer rules leave none of the old behind.
    KvSaveReplyRules(ini, {c});
    EXPECT_EQ(KvLoadReplyRules(ini).size(), 1u);
    // One rule was saved over four, so a key numbered 2 could only be a leftover.
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("ReplyRules"), QStringLiteral("Rule2Pattern")));
}
