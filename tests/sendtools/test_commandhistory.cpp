// The command line's core: history, walking, search, endings and its file.
#include "formats/KvIni.h"
#include "sendtools/KvCommandHistory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// With a limit of 3, the second a moves the first to the end (b, a), c fills the list (b, a, c)
// and d pushes out the oldest, b. The empty line is not stored, so a, c, d remain.
TEST(CommandHistory, KeepsEachLineOnceNewestLastWithinItsLimit) {
    TKvCommandHistory h(3);
    for (const QString& line : {u"a"_s, u""_s, u"b"_s, u"a"_s, u"c"_s, u"d"_s})
        h.Add(line);
    EXPECT_EQ(h.Entries(), (QStringList{u"a"_s, u"c"_s, u"d"_s}));
    TKvCommandHistory big;
    // These numbers all differ, so exactly the 20 oldest must go.
    for (int k = 0; k < TKvCommandHistory::kDefaultLimit + 20; ++k)
        big.Add(QString::number(k));
    EXPECT_EQ(big.Entries().size(), TKvCommandHistory::kDefaultLimit);
    EXPECT_EQ(big.Entries().constLast(), QString::number(TKvCommandHistory::kDefaultLimit + 19));
}

TEST(CommandHistory, UpAndDownWalkAndGiveBackTheLineBeingWritten) {
    TKvCommandHistory h;
    QString line;
    EXPECT_FALSE(h.Older(u"x"_s, line));
    EXPECT_FALSE(h.Newer(line));
    for (const QString& e : {u"a1"_s, u"b2"_s, u"c3"_s})
        h.Add(e);
    QStringList seen;
    // The fourth Older returns false, so seen gets a1 once.
    for (int k = 0; k < 4; ++k) // one more than there are: stays at the oldest
        if (h.Older(u"draft"_s, line))
            seen << line;
    // Newer goes forward through b2 and c3, then hands back the draft given to Older, and then
    // returns false, which ends this loop.
    while (h.Newer(line))
        seen << line;
    EXPECT_EQ(seen, (QStringList{u"c3"_s, u"b2"_s, u"a1"_s, u"b2"_s, u"c3"_s, u"draft"_s}));
    // Sending ends the walk: Up starts at the newest again.
    ASSERT_TRUE(h.Older(QString(), line));
    ASSERT_TRUE(h.Older(QString(), line));
    // The walk stands at b2 here. If Add left it there, the next Older would give a1 instead of
    // d4.
    h.Add(u"d4"_s);
    ASSERT_TRUE(h.Older(QString(), line));
    EXPECT_EQ(line, u"d4"_s);
}

TEST(CommandHistory, SearchFindsTheNewestOlderMatch) {
    TKvCommandHistory h;
    for (const QString& e : {u"reset"_s, u"help"_s, u"READ 5"_s, u"status"_s})
        h.Add(e);
    // The indexes are reset 0, help 1, READ 5 2 and status 3. The search starts below `before`,
    // with -1 meaning from the newest: "re" gives 2 whatever the letter case, then 0, then nothing
    // (-1). An empty query matches the newest entry.
    struct Case {
        QString query;
        int before, found;
    } cases[] = {
        {u"re"_s, -1, 2}, {u"re"_s, 2, 0}, {u"re"_s, 0, -1}, {u"zz"_s, -1, -1}, {u""_s, -1, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(h.Search(c.query, c.before), c.found)
            << c.query.toStdString() << " before " << c.before;
}

TEST(CommandHistory, EndingsAndTheirNames) {
    struct Case {
        TKvCommandHistory::TEnding ending;
        const char* chars;
    } cases[] = {{TKvCommandHistory::ecCR, "\r"},
                 {TKvCommandHistory::ecLF, "\n"},
                 {TKvCommandHistory::ecCRLF, "\r\n"},
                 {TKvCommandHistory::ecNone, ""}};
    for (const Case& c : cases) {
        EXPECT_EQ(TKvCommandHistory::EndingChars(c.ending), QString::fromLatin1(c.chars));
        const QString name = TKvCommandHistory::EndingName(c.ending);
        // The names are read back without regard to case. The second argument is the fallback for
        // an unknown name, so a name lost on the way would show up as ecLF in the other three
        // cases.
        EXPECT_EQ(TKvCommandHistory::EndingFromName(name.toLower(), TKvCommandHistory::ecLF),
                  c.ending);
    }
    EXPECT_EQ(TKvCommandHistory::EndingFromName(u"bogus"_s, TKvCommandHistory::ecLF),
              TKvCommandHistory::ecLF);
}

TEST(CommandHistory, FileKeepsEntriesAndEndingAcrossRestarts) {
    QTemporaryDir dir;
    const QString file = dir.filePath(u"port_Commands.ini"_s);
    {
        // The writing history is gone before the second one loads, so what the second holds can
        // only come from the file.
        TKvCommandHistory h;
        h.SetEnding(TKvCommandHistory::ecCRLF);
        // An equals sign with blanks and letters outside ASCII are what a key=value text file
        // could split or garble.
        for (const QString& e : {u"help"_s, u"temp = 5"_s, u"设置 1"_s})
            h.Add(e);
        h.Save(file);
    }
    TKvCommandHistory again;
    again.Load(file);
    EXPECT_EQ(again.Entries(), (QStringList{u"help"_s, u"temp = 5"_s, u"设置 1"_s}));
    EXPECT_EQ(again.Ending(), TKvCommandHistory::ecCRLF);
    // A file with no such section keeps what the history holds.
    TKvCommandHistory fresh;
    fresh.Load(dir.filePath(u"none.ini"_s));
    EXPECT_TRUE(fresh.Entries().isEmpty());
    // CR is the ending of a history for which nothing was stored.
    EXPECT_EQ(fresh.Ending(), TKvCommandHistory::ecCR);
    // A folder where the file should be: the write is refused.
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"taken.ini"_s));
    EXPECT_THROW(again.Save(dir.filePath(u"taken.ini"_s)), EKvIniError);
}
