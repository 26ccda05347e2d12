// The port's log file written as the log grows.
#include "formats/KvCodePage.h"
#include "logmodel/KvLineStore.h"
#include "port/KvPortLog.h"
#include "support/KvPrint.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {
// Joins a line store, the log that writes it to disk and a temporary folder, so a test can change
// the store, save, and compare the file byte for byte. The store reports where it changed and the
// log takes that position on each save, so the two meet only in the save call. A log is begun on a
// path with the index of its first line; lines before it never reach the file. Clearing the store
// or dropping its front lines must also be told to the log.
struct TLogCase {
    QTemporaryDir Dir;
    TKvLineStore Store;
    TKvPortLog Log;
    // Built from Dir, so it has to stay declared after it.
    QString Path = Dir.filePath(QStringLiteral("port.log"));

    QByteArray File() const {
        QFile f(Path);
        // The marker tells a file that was never created from an empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // What the file must hold: the text from line `first` on.
    QByteArray Expected(qsizetype first) const {
        return KvAnsiEncode(Store.Mid(Store.OffsetOf(first, 0), Store.TextLength()));
    }
    bool Save() {
        QString reason;
        const bool ok = Log.Save(Store, Store.TakeLowestLogChange(), &reason);
        // A reason may come only with a failure. A failure without a reason passes here.
        EXPECT_TRUE(reason.isEmpty() || !ok);
        return ok;
    }
    // Marks the first byte of the file, to see whether a save writes it again.
    void MarkFirstByte() const {
        QFile f(Path);
        // ReadWrite keeps the content, where WriteOnly alone would truncate it, so the write
        // replaces just byte 0.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_EQ(f.write("#", 1), 1);
    }
};
} // namespace

TEST(PortLog, FileFollowsTheLogFromItsFirstLine) {
    struct Step {
        const char* name;
        std::function<void(TKvLineStore&)> change;
    };
    // Steps build on each other: each one changes the store the previous step left, so reordering
    // them changes what the indexes refer to.
    const Step steps[] = {
        {"line", [](TKvLineStore& s) { s.Add(u"Device x Was Opened."); }},
        {"empty line", [](TKvLineStore& s) { s.Add(u""); }},
        {"text to the last line", [](TKvLineStore& s) { s.AppendToLine(s.Count() - 1, u"abc"); }},
        {"lines in one piece", [](TKvLineStore& s) { s.Add(u"one\r\ntwo\r\nthree \r\n\r\n"); }},
        {"trim", [](TKvLineStore& s) { s.Trim(); }},
        {"last line replaced", [](TKvLineStore& s) { s.PutLine(s.Count() - 1, u"THREE"); }},
        {"last line deleted", [](TKvLineStore& s) { s.DeleteLine(s.Count() - 1); }},
        {"wide text", [](TKvLineStore& s) { s.Add(u"温度 23.5"); }},
        {"a line before the log changes", [](TKvLineStore& s) { s.PutLine(0, u"banner changed"); }},
        {"a line of the log changes", [](TKvLineStore& s) { s.PutLine(3, u"changed"); }},
    };
    TLogCase c;
    c.Store.Add(u"banner of the main view");
    c.Store.Add(u"another port's line");
    const qsizetype first = c.Store.Count();
    c.Log.Begin(c.Path, first);
    // Discards the change noted for the two lines added above, which lie before the log's start.
    c.Store.TakeLowestLogChange();
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.change(c.Store);
        ASSERT_TRUE(c.Save());
        // The minimum keeps the index inside the store if a step leaves fewer lines than `first`.
        EXPECT_EQ(c.File(), c.Expected(std::min(first, c.Store.Count())));
    }
}

TEST(PortLog, ASaveWritesOnlyWhatArrivedSinceTheLastOne) {
    TLogCase c;
    c.Log.Begin(c.Path, 0);
    for (int k = 0; k < 1000; ++k)
        c.Store.Add(QStringLiteral("line %1").arg(k));
    ASSERT_TRUE(c.Save());
    c.MarkFirstByte();
    c.Store.AppendToLine(c.Store.Count() - 1, u" continued");
    c.Store.Add(u"more");
    ASSERT_TRUE(c.Save());
    const QByteArray file = c.File();
    EXPECT_TRUE(file.startsWith('#'));
    EXPECT_EQ(file.mid(1), c.Expected(0).mid(1));
    EXPECT_EQ(c.Log.SavedLines(), c.Store.Count() - 1);
    // Only the open end is not in the file for good.
    EXPECT_LE(c.Log.Pending(c.Store), QByteArray("more\r\n").size());
}

TEST(PortLog, OpeningAgainGoesOnAfterWhatTheFileHolds) {
    TLogCase c;
    c.Log.Begin(c.Path, 0);
    c.Store.Add(u"first opening");
    c.Store.AppendToLine(0, u" ends open");
    ASSERT_TRUE(c.Save());
    c.Store.Clear();
    c.Log.Cleared();
    c.Store.Add(u"banner");
    // Beginning again on the same path after the clear keeps the file's content; without this call
    // the next save would start the file afresh.
    c.Log.Begin(c.Path, c.Store.Count());
    c.Store.TakeLowestLogChange();
    c.Store.Add(u"second opening");
    ASSERT_TRUE(c.Save());
    EXPECT_EQ(c.File(), QByteArray("first opening ends open\r\nsecond opening\r\n"));
    // Another file starts afresh.
    TLogCase other;
    other.Store.Add(u"x");
    // A different log object on the same path replaces the content, so continuing depends on the
    // object that wrote the file.
    other.Log.Begin(c.Path, 0);
    ASSERT_TRUE(other.Save());
    EXPECT_EQ(c.File(), QByteArray("x\r\n"));
}

TEST(PortLog, LinesThatLeaveTheStoreStayInTheFile) {
    TLogCase c;
    c.Store.Add(u"not of this log");
    c.Log.Begin(c.Path, 1);
    c.Store.TakeLowestLogChange();
    for (int k = 0; k < 100; ++k)
        c.Store.Add(QStringLiteral("line %1").arg(k));
    ASSERT_TRUE(c.Save());
    const QByteArray whole = c.File();
    const qsizetype n = c.Log.SavedLines() - 10;
    // Told before the drop, while the store still holds the lines that are about to leave.
    c.Log.Dropping(c.Store, n);
    c.Store.DropFront(n);
    EXPECT_EQ(c.Store.Line(0), QStringLiteral("line %1").arg(n - 1));
    c.Store.Add(u"after the drop");
    ASSERT_TRUE(c.Save());
    EXPECT_EQ(c.File(), whole + "after the drop\r\n");
    // A change among the saved lines that stayed writes them again, after those that left.
    c.Store.PutLine(0, u"edited");
    ASSERT_TRUE(c.Save());
    // The dropped lines now exist only in the file, so the expected start comes from its earlier
    // copy and the rest from the store.
    EXPECT_EQ(c.File(), whole.left(whole.indexOf(QByteArray("line ") + QByteArray::number(n - 1))) +
                            c.Expected(0));
}

TEST(PortLog, ClearedViewStartsTheFileAfresh) {
    TLogCase c;
    c.Log.Begin(c.Path, 0);
    c.Store.Add(u"before the clear");
    ASSERT_TRUE(c.Save());
    c.Store.Clear();
    // No new begin follows, so the next save drops the old content.
    c.Log.Cleared();
    c.Store.Add(u"after");
    ASSERT_TRUE(c.Save());
    EXPECT_EQ(c.File(), QByteArray("after\r\n"));
}

TEST(PortLog, AFailedSaveIsMadeGoodByTheNext) {
    TLogCase c;
    const QString folder = c.Dir.filePath(QStringLiteral("Logs"));
    c.Path = folder + QStringLiteral("/port.log");
    c.Log.Begin(c.Path, 0);
    c.Store.Add(u"one");
    QString reason;
    // Fails because the folder does not exist yet. The change position is already taken from the
    // store, so the log itself must remember that "one" is still unwritten.
    EXPECT_FALSE(c.Log.Save(c.Store, c.Store.TakeLowestLogChange(), &reason));
    EXPECT_FALSE(reason.isEmpty());
    c.Store.Add(u"two");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(c.Save());
    EXPECT_EQ(c.File(), QByteArray("one\r\ntwo\r\n"));
}

// A save with a budget writes a slice of the lines at a time, each at its
// line's end, and once caught up the file is the log again, its open end
// too; edits and drops between the slices are followed.
TEST(PortLog, ASlicedSaveCatchesUpAPieceAtATime) {
    TLogCase c;
    QString text;
    for (int k = 0; k < 5000; ++k)
        text += QStringLiteral("line %1 of the flood\r\n").arg(k);
    c.Store.Add(text + QStringLiteral("open end"));
    c.Log.Begin(c.Path, 0);
    c.Store.TakeLowestLogChange();
    QString reason;
    bool more = true;
    int slices = 0;
    qint64 last = 0;
    while (more) {
        ASSERT_TRUE(c.Log.Save(c.Store, c.Store.TakeLowestLogChange(), &reason, 4096, &more));
        ++slices;
        const QByteArray file = c.File();
        // Whole lines, more each time, and never more than a slice beyond.
        ASSERT_GT(file.size(), last);
        ASSERT_LE(file.size() - last, 4096 + 64);
        if (more) {
            ASSERT_TRUE(file.endsWith("\r\n"));
            ASSERT_TRUE(KvAnsiEncode(text).startsWith(file));
        }
        last = file.size();
        if (slices == 10) {
            // The open end grows and the first lines leave meanwhile.
            c.Store.AppendToLine(c.Store.SegmentCount() - 1, u" grows");
            c.Log.Dropping(c.Store, 100);
            c.Store.DropFront(100);
        }
        ASSERT_LT(slices, 1000);
    }
    EXPECT_GT(slices, 20);
    // Added as a line, the open end was followed by an empty one, which grew.
    EXPECT_TRUE(c.File() == KvAnsiEncode(text + QStringLiteral("open end\r\n grows")));
}
