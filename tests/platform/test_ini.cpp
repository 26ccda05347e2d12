/*
 * Checks INI reading and writing against exact bytes on disk, both through TKvIniFile objects and
 * through the profile functions that take a path. The usual course is to write a file byte for
 * byte into a temporary folder, call the code, and then compare the raw bytes or read them with a
 * second object. Changes made through an object stay in memory until UpdateFile or the destructor
 * writes them, so checks of the file come after one of these. The profile functions have written
 * by the time they return. Tables of rows hold the rules of the format, and later tests cover
 * failures, large files and damaged content.
 */
#include "formats/KvIni.h"
#include "support/KvStrings.h"
#include "support/KvTmpfs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <unistd.h>

// Readable failure output (byte arrays percent-encoded); static so other test files may define
// their own.
static void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
// Only the first 300 bytes are printed, so a mismatch in one of the large files does not flood the
// output. The characters common in INI text stay unencoded to keep it readable.
static void PrintTo(const QByteArray& b, std::ostream* os) {
    *os << b.left(300).toPercentEncoding(" []=;_-").toStdString();
}

namespace {

// The test framework makes a new fixture object for each test, so every test starts with an empty
// folder, which is removed together with the object.
class IniTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString path(const QString& name = QStringLiteral("test.ini")) const {
        return m_dir.filePath(name);
    }

    // The file is opened without the Text flag, so line ends reach the disk as given, and
    // WriteOnly empties a file that is already there. A failed ASSERT leaves just this helper; the
    // calling test goes on.
    static void writeBytes(const QString& file, const QByteArray& bytes) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    static QByteArray readBytes(const QString& file) {
        QFile f(file);
        // The marker keeps a file that cannot be opened from comparing equal to an empty one.
        if (!f.open(QIODevice::ReadOnly))
            return QByteArray("<missing>");
        return f.readAll();
    }

    QTemporaryDir m_dir;
};

// Deterministic bytes that avoid CR and LF, so the result stays one line.
QByteArray garbage(qsizetype size, bool withLineBreaks) {
    // The buffer may start uninitialized because the loop sets each byte.
    QByteArray out(size, Qt::Uninitialized);
    quint32 state = 12345;
    for (qsizetype i = 0; i < size; ++i) {
        // The unsigned state wraps at 32 bits, and the fixed start value gives the same bytes in
        // each run. The byte is taken from bits 16 to 23 because the low bits of such a generator
        // repeat after a few steps. The first state is 3554416254, which gives 0xDC.
        state = state * 1103515245u + 12345u;
        char c = char(state >> 16);
        // CR and LF are replaced by NUL only when the caller wants a single line; otherwise they
        // stay and break the data into lines.
        if (!withLineBreaks && (c == '\r' || c == '\n'))
            c = '\0';
        out[i] = c;
    }
    return out;
}

} // namespace

TEST_F(IniTest, ReadStringTable) {
    // The file mixes a BOM, a key before any section, repeated keys and sections, bare LF ends,
    // tabs and a last line without an end. Lines such as "no equals sign" and ";hidden=1" must not
    // be found as keys.
    writeBytes(path(), "\xEF\xBB\xBF; leading comment\r\n"
                       "orphan=before any section\r\n"
                       "[Main]\r\n"
                       "  Name  =  Kelvaro  \r\n"
                       "Empty=\r\n"
                       "Eq=a=b\r\n"
                       "dup=first\r\n"
                       "dup=second\r\n"
                       "no equals sign\r\n"
                       "=no key\r\n"
                       ";hidden=1\r\n"
                       "[main]\r\n"
                       "Later=x\r\n"
                       "[Lf]\n"
                       "lf=yes\n"
                       "\t[ Spaced ]  \r\n"
                       "k\t=\tv\t\r\n"
                       "[\xE4\xB8\xAD\xC3\x84]\r\n"
                       "\xE9\x94\xAE=\xE5\x80\xBC\xE3\x80\x80\r\n"
                       "[NoNewline]\r\n"
                       "last=end");
    struct Row {
        QString section, key, def, expected;
    };
    // Names match without regard to case or outer blanks. A value runs from the first equals sign,
    // so "Eq=a=b" gives "a=b", and of two equal keys the first wins. A key that is present but
    // empty gives the empty text, not the default.
    const Row rows[] = {
        {"Main", "Name", "d", "Kelvaro"},
        {"MAIN", "nAmE", "d", "Kelvaro"},
        {" Main ", " Name ", "d", "Kelvaro"},
        {"Main", "Empty", "d", ""},
        {"Main", "Eq", "d", "a=b"},
        {"Main", "dup", "d", "first"},
        {"Main", "no equals sign", "d", "d"},
        {"Main", ";hidden", "d", "d"},
        // Only the first section of a name counts.
        {"Main", "Later", "d", "d"},
        {"Main", "missing", "def", "def"},
        {"Nope", "Name", "def", "def"},
        {"", "orphan", "def", "def"},
        {"Lf", "lf", "d", "yes"},
        {"Spaced", "k", "d", "v"},
        // Case folding beyond ASCII; only ASCII blanks are trimmed.
        {u(u"中ä"), u(u"键"), "d", u(u"值\u3000")},
        {"NoNewline", "last", "d", "end"},
    };
    TKvIniFile ini(path());
    for (const Row& row : rows) {
        SCOPED_TRACE((row.section + " / " + row.key).toStdString());
        EXPECT_EQ(ini.ReadString(row.section, row.key, row.def), row.expected);
        // The same row goes through the function that takes a path, so both ways of reading must
        // agree.
        EXPECT_EQ(KvGetPrivateProfileString(row.section, row.key, row.def, path()), row.expected);
    }
}

TEST_F(IniTest, ReadIntegerTable) {
    struct Row {
        QByteArray value;
        std::optional<int> expected; // nothing: the default
    };
    // Hexadecimal values may use all 32 bits and are taken as a signed pattern: 0xFF000008 is
    // 4278190088, less 4294967296 makes -16777208. Decimal values must fit an int, so 2147483648
    // falls back to the default. A leading zero does not mean octal. The smallest int is written
    // as a subtraction because 2147483648 is no int literal.
    const Row rows[] = {
        {"16", 16},
        {"0x10", 16},
        {"0X1f", 31},
        {"0xabcDEF", 0xABCDEF},
        {"-42", -42},
        {"+7", 7},
        {"  12  ", 12},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"0xFF000008", -16777208},
        {"0xFFFFFFFF", -1},
        {"-0x10", -16},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"0x100000000", std::nullopt},
        {"12abc", std::nullopt},
        {"1.5", std::nullopt},
        {"1 2", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"0x", std::nullopt},
        {"0xG", std::nullopt},
        {"$10", std::nullopt},
        {"\xEF\xBC\x91", std::nullopt}, // a full-width digit one
    };
    QByteArray content("[S]\r\n");
    // Keys are numbered by row, so the read loop below finds each value again by its index.
    for (size_t i = 0; i < std::size(rows); ++i)
        content += "k" + QByteArray::number(qulonglong(i)) + "=" + rows[i].value + "\r\n";
    writeBytes(path(), content);

    TKvIniFile ini(path());
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].value.toStdString());
        const QString key = "k" + QString::number(i);
        // The defaults -99 and 5 occur nowhere among the expected values, so a default cannot pass
        // for a number that was read.
        EXPECT_EQ(ini.ReadInteger("S", key, -99), rows[i].expected.value_or(-99));
        EXPECT_EQ(KvGetPrivateProfileInt("S", key, 5, path()), rows[i].expected.value_or(5));
    }
    EXPECT_EQ(ini.ReadInteger("S", "absent", 1228), 1228);
}

TEST_F(IniTest, ReadBoolTable) {
    writeBytes(path(), "[S]\r\none=1\r\nzero=0\r\ntwo=2\r\nminus=-1\r\nhexzero=0x0\r\n"
                       "word=yes\r\nempty=\r\n");
    struct Row {
        QString key;
        std::optional<bool> expected; // nothing: the default
    };
    const Row rows[] = {
        {"one", true},           {"zero", false},          {"two", true},
        {"minus", true},         {"hexzero", false},       {"word", std::nullopt},
        {"empty", std::nullopt}, {"absent", std::nullopt},
    };
    TKvIniFile ini(path());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key.toStdString());
        // Trying both defaults shows which results come from the file: "two" gives true with
        // either, while "word" has no number and follows the default.
        for (bool def : {false, true})
            EXPECT_EQ(ini.ReadBool("S", row.key, def), row.expected.value_or(def));
    }
}

TEST_F(IniTest, WriteTable) {
    struct Row {
        const char* what;
        std::optional<QByteArray> before; // nothing: no file
        QString section, key, value;
        QByteArray after;
    };
    // A new key goes right after the last key of its section, so comments and blank lines before
    // the next section stay with that one. A real change writes the file with CR LF ends and no
    // BOM, but an unchanged value leaves even bare LF ends alone. Each CR or LF in a value becomes
    // one blank, so CR LF makes two.
    const Row rows[] = {
        {"new file", std::nullopt, "S", "k", "v", "[S]\r\nk=v\r\n"},
        {"first key of the first matching section replaced in place",
         "[A]\r\nk=1\r\nK=2\r\n[a]\r\nk=3\r\n", "a", "K", "9",
         "[A]\r\nk=9\r\nK=2\r\n[a]\r\nk=3\r\n"},
        {"new key after the section's last key", "[A]\r\nx=1\r\n; about B\r\n\r\n[B]\r\ny=2\r\n",
         "A", "z", "3", "[A]\r\nx=1\r\nz=3\r\n; about B\r\n\r\n[B]\r\ny=2\r\n"},
        {"new key in a section without keys", "[A]\r\n; note\r\n[B]\r\n", "A", "k", "v",
         "[A]\r\nk=v\r\n; note\r\n[B]\r\n"},
        {"new section at the end, after a blank line", "[A]\r\nx=1", "B", "k", "v",
         "[A]\r\nx=1\r\n\r\n[B]\r\nk=v\r\n"},
        {"new section after an existing blank line", "[A]\r\nx=1\r\n\r\n", "B", "k", "v",
         "[A]\r\nx=1\r\n\r\n[B]\r\nk=v\r\n"},
        {"keys before the first section are not the section's", "k=old\r\n[S]\r\n", "S", "k", "new",
         "k=old\r\n[S]\r\nk=new\r\n"},
        {"other lines kept byte for byte, line ends made CR LF, BOM dropped",
         "\xEF\xBB\xBF;caf\xE9\n  odd line \n[A]\n k = old \nq = 1\n", "A", "K", "new",
         ";caf\xE9\r\n  odd line \r\n[A]\r\nk=new\r\nq = 1\r\n"},
        {"an unchanged value leaves the file alone", "[A]\nk = v \n", "A", "k", "v",
         "[A]\nk = v \n"},
        {"line breaks in a value become blanks", "[A]\r\n", "A", "k", "a\r\n[B]\nx=1\ry",
         "[A]\r\nk=a  [B] x=1 y\r\n"},
        {"UTF-8 without BOM", std::nullopt, u(u"中文"), u(u"键"), u(u"新宋体"),
         "[\xE4\xB8\xAD\xE6\x96\x87]\r\n\xE9\x94\xAE=\xE6\x96\xB0\xE5\xAE\x8B\xE4\xBD\x93\r\n"},
        {"empty value", std::nullopt, "S", "1_2", "", "[S]\r\n1_2=\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The file of the row before is removed first, because rows without a starting content
        // must find no file.
        QFile::remove(path());
        if (row.before)
            writeBytes(path(), *row.before);
        EXPECT_TRUE(KvWritePrivateProfileString(row.section, row.key, row.value, path()));
        EXPECT_EQ(readBytes(path()), row.after);
    }
}

TEST_F(IniTest, ValueWithLineBreaksCannotAddKeysOrSections) {
    TKvIniFile ini(path());
    // If the line breaks were stored as they are, this value would add a section B and a key k2.
    // With each CR and LF made a blank, the whole text stays in the one line of k.
    ini.WriteString("A", "k", "text\r\n[B]\r\nx=1\n[A]\nk2=2");
    ini.UpdateFile();

    // A second object is used so that the answers come from the file and not from the memory of
    // the first.
    TKvIniFile reread(path());
    EXPECT_EQ(reread.ReadSection("A"), QStringList{"k"});
    EXPECT_FALSE(reread.SectionExists("B"));
    EXPECT_EQ(reread.ReadString("A", "k", "d"), "text  [B]  x=1 [A] k2=2");
}

TEST_F(IniTest, UnstorableNamesAreRefused) {
    struct Row {
        QString section, key;
    };
    // Each of these would read back as something else: an equals sign in a key moves the split, a
    // leading semicolon makes a comment, a leading bracket makes a section, also after a blank,
    // and a closing bracket ends a section name early.
    const Row rows[] = {
        {"S", "a=b"}, {"S", "a\nb"}, {"S", "a\rb"}, {"S", "[x"},   {"S", " [x]"}, {"S", ";x"},
        {"S", ""},    {"S", "  "},   {"a]b", "k"},  {"a\nb", "k"}, {"a\rb", "k"},
    };
    const QByteArray before("[S]\r\nk=1\r\n");
    writeBytes(path(), before);
    for (const Row& row : rows) {
        SCOPED_TRACE((row.section + " / " + row.key).toStdString());
        EXPECT_FALSE(KvWritePrivateProfileString(row.section, row.key, "v", path()));
        TKvIniFile ini(path());
        // The object refuses the name when it is given, not at the update, so nothing is left
        // pending for the destructor to write.
        EXPECT_THROW(ini.WriteString(row.section, row.key, "v"), EKvIniError);
        EXPECT_THROW(ini.WriteInteger(row.section, row.key, 1), EKvIniError);
    }
    // One check after all rows is enough: a change by any of them would still show here.
    EXPECT_EQ(readBytes(path()), before);
}

TEST_F(IniTest, WriteFailures) {
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("adir"));
    writeBytes(path("plain"), "x");
    const QString targets[] = {
        path("missing/test.ini"), // the folder is not created
        path("plain/test.ini"),   // a file where the folder should be
        path("adir"),             // a folder where the file should be
    };
    for (const QString& target : targets) {
        SCOPED_TRACE(target.toStdString());
        EXPECT_FALSE(KvWritePrivateProfileString("S", "k", "v", target));

        TKvIniFile ini(target);
        // Neither opening the object on such a path nor setting a value throws; the failure comes
        // out when UpdateFile has to write.
        ini.WriteInteger("S", "k", 1);
        try {
            ini.UpdateFile();
            ADD_FAILURE() << "no exception";
        } catch (const EKvIniError& e) {
            EXPECT_EQ(e.message(), "Unable to write to " + target);
            // what() must carry the same text as message(), here compared as UTF-8.
            EXPECT_EQ(std::string(e.what()), ("Unable to write to " + target).toStdString());
            EXPECT_EQ(e.fileName(), target);
        }
        // The destructor retries and must swallow the failure.
    }
    // The failed writes must also leave the surroundings as they were: no folder made, no plain
    // file overwritten, no folder replaced.
    EXPECT_FALSE(QFileInfo::exists(path("missing")));
    EXPECT_EQ(readBytes(path("plain")), "x");
    EXPECT_TRUE(QFileInfo(path("adir")).isDir());
}

TEST_F(IniTest, FullDiskLeavesTheOldFileWhole) {
    KvTmpfs disk;
    if (!disk.Mounted)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    // Small files stay in the write buffer until the end, large ones do not.
    for (const int valueSize : {10, 20000}) {
        SCOPED_TRACE(valueSize);
        const QString file = disk.Path() + QStringLiteral("/Kelvaro.ini");
        writeBytes(file, "[S]\r\nkeep=1\r\n");
        // The disk is filled after the old file is written and before the update, so the update is
        // what runs out of space.
        disk.Fill();
        TKvIniFile ini(file);
        ini.WriteString("S", "new", QString(valueSize, QLatin1Char('v')));
        try {
            ini.UpdateFile();
            ADD_FAILURE() << "no exception";
        } catch (const EKvIniError& e) {
            EXPECT_EQ(e.fileName(), file);
            // The reason must be the system's text for a full disk, so the error number has to
            // survive any cleaning up after the failed write.
            EXPECT_EQ(e.reason(), QString::fromLocal8Bit(std::strerror(ENOSPC)));
        }
        // The old content must still be complete, which it would not be if the file were emptied
        // before the new text was on disk.
        EXPECT_EQ(readBytes(file), "[S]\r\nkeep=1\r\n");
        // Nothing is left behind beside it.
        EXPECT_EQ(QDir(disk.Path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
        disk.Free();
        // The failed update keeps the change pending, so the same object can write it once there
        // is room.
        ini.UpdateFile();
        // Reading cuts at 2047 characters: the value of 10 comes back whole, the one of 20000 as
        // 2047.
        EXPECT_EQ(TKvIniFile(file).ReadString("S", "new", QString()).size(),
                  std::min(valueSize, 2047));
        QFile::remove(file);
    }
}

TEST_F(IniTest, UnreadableFileIsNotReplaced) {
    // Permissions do not stop root from reading, so the case cannot be set up for that user.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads any file";
    writeBytes(path(), "[S]\r\nkeep=1\r\n");
    // The file can be written but not read. Taking it for an empty one would replace it and lose
    // "keep=1", so the write must be refused.
    ASSERT_TRUE(QFile::setPermissions(path(), QFileDevice::WriteOwner));
    EXPECT_FALSE(KvWritePrivateProfileString("S", "k", "v", path()));
    // Reading is allowed again, or readBytes would give its marker instead of the content.
    ASSERT_TRUE(QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_EQ(readBytes(path()), "[S]\r\nkeep=1\r\n");
}

TEST_F(IniTest, ManyKeysRoundTripThroughOneObject) {
    {
        TKvIniFile ini(path());
        for (int r = 1; r <= 999; ++r) {
            ini.WriteString("MyCustData", QString::number(r) + "_2",
                            "message " + QString::number(r));
            // A null QString is stored as an empty value, so the key stays in the file as "1_3=".
            ini.WriteString("MyCustData", QString::number(r) + "_3", QString());
        }
        ini.WriteInteger("MyPreference", "BACKGROUNDCOLOR", -16777208);
        ini.WriteBool("MyPreference", "SV_LOPEN", true);
        ini.WriteBool("MyPreference", "SV_ROPEN", false);
        ini.WriteInteger("SystemConfiguration", "VERSIONNUMBER", 421);
        // Reads see pending writes; nothing is on disk before the update.
        EXPECT_EQ(ini.ReadString("mycustdata", "500_2", "d"), "message 500");
        EXPECT_EQ(ini.ReadInteger("MyPreference", "BACKGROUNDCOLOR", 0), -16777208);
        // The writes so far are visible through the object alone; the file first appears when the
        // block ends.
        EXPECT_FALSE(QFileInfo::exists(path()));
    } // the destructor writes

    const QByteArray bytes = readBytes(path());
    // Keys and sections keep the order in which they were written, with a blank line before each
    // further section, and booleans are stored as 1 and 0.
    EXPECT_TRUE(bytes.startsWith("[MyCustData]\r\n1_2=message 1\r\n1_3=\r\n2_2=message 2\r\n"));
    EXPECT_TRUE(bytes.endsWith("999_3=\r\n\r\n[MyPreference]\r\nBACKGROUNDCOLOR=-16777208\r\n"
                               "SV_LOPEN=1\r\nSV_ROPEN=0\r\n\r\n[SystemConfiguration]\r\n"
                               "VERSIONNUMBER=421\r\n"));
    // The temporary file of the safe write is gone.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"test.ini"});

    TKvIniFile ini(path());
    // 999 rounds with two keys each make 1998 keys.
    EXPECT_EQ(ini.ReadSection("MyCustData").size(), 1998);
    for (int r = 1; r <= 999; ++r) {
        // ASSERT stops at the first wrong value instead of reporting up to 999 of them.
        ASSERT_EQ(ini.ReadString("MyCustData", QString::number(r) + "_2", "d"),
                  "message " + QString::number(r));
        ASSERT_EQ(ini.ReadString("MyCustData", QString::number(r) + "_3", "d"), "");
    }
    EXPECT_TRUE(ini.ReadBool("MyPreference", "SV_LOPEN", false));
    EXPECT_FALSE(ini.ReadBool("MyPreference", "SV_ROPEN", true));
    EXPECT_EQ(ini.ReadInteger("SystemConfiguration", "VERSIONNUMBER", 0), 421);

    // A second pass changes one key and rewrites only that line.
    ini.WriteString("MyCustData", "7_3", "note");
    ini.UpdateFile();
    QByteArray expected = bytes;
    // The line break in front is part of the search, since "7_3=" alone would also match the end
    // of keys such as 17_3.
    expected.replace("\r\n7_3=\r\n", "\r\n7_3=note\r\n");
    EXPECT_EQ(readBytes(path()), expected);
}

TEST_F(IniTest, SectionsAndKeys) {
    writeBytes(path(), "[A]\r\nx=1\r\n;c\r\nY=2\r\nx=3\r\ny=4\r\n[B]\r\nb=1\r\n[a]\r\nz=5\r\n"
                       "[Empty]\r\n");
    TKvIniFile ini(path());
    // Keys are listed once, in the spelling and order of their first appearance, so the later x=3
    // and y=4 add nothing. The key z belongs to the second section of that name and is not listed.
    EXPECT_EQ(ini.ReadSection("a"), (QStringList{"x", "Y"}));
    EXPECT_EQ(ini.ReadSection("Empty"), QStringList{});
    EXPECT_EQ(ini.ReadSection("None"), QStringList{});
    EXPECT_TRUE(ini.SectionExists("EMPTY"));
    EXPECT_FALSE(ini.SectionExists("None"));
    EXPECT_TRUE(ini.ValueExists("A", "y"));
    EXPECT_FALSE(ini.ValueExists("A", "z"));

    // All copies of the key in the first section go; the next section of that name stays.
    ini.DeleteKey("a", "X");
    EXPECT_FALSE(ini.ValueExists("A", "x"));
    // Both x lines are gone, but the two y lines stay, and the first of them still gives the
    // value.
    EXPECT_EQ(ini.ReadString("A", "y", "d"), "2");
    ini.UpdateFile();
    EXPECT_EQ(readBytes(path()),
              "[A]\r\n;c\r\nY=2\r\ny=4\r\n[B]\r\nb=1\r\n[a]\r\nz=5\r\n[Empty]\r\n");

    // Every section of the name goes.
    ini.EraseSection("A");
    EXPECT_FALSE(ini.SectionExists("a"));
    // Both [A] and [a] have been erased, so this write makes a new section, which goes to the end
    // of the file and not to the old place.
    ini.WriteString("A", "n", "1");
    ini.UpdateFile();
    EXPECT_EQ(readBytes(path()), "[B]\r\nb=1\r\n[Empty]\r\n\r\n[A]\r\nn=1\r\n");

    // Removing a key or section that is not there must pass without an exception.
    ini.DeleteKey("B", "absent");
    ini.EraseSection("absent");
    ini.DeleteKey("absent", "b");
    EXPECT_EQ(readBytes(path()), "[B]\r\nb=1\r\n[Empty]\r\n\r\n[A]\r\nn=1\r\n");
}

TEST_F(IniTest, LongValuesAreCutAt2047Characters) {
    const QString exact(2047, u'x');
    // The emoji takes two UTF-16 units, numbers 2047 and 2048, so a cut after 2047 would split it.
    // The result must therefore be one unit shorter, just the 2046 letters.
    const QString longer = QString(2046, u'a') + u(u"😀") + "tail";
    writeBytes(path(), "[S]\r\nexact=" + exact.toUtf8() + "\r\nlonger=" + longer.toUtf8() +
                           "\r\nbig=" + QByteArray(5000, 'b') + "\r\n");
    TKvIniFile ini(path());
    EXPECT_EQ(ini.ReadString("S", "exact", ""), exact);
    EXPECT_EQ(ini.ReadString("S", "big", ""), QString(2047, u'b'));
    // Half a surrogate pair is not returned.
    EXPECT_EQ(ini.ReadString("S", "longer", ""), QString(2046, u'a'));

    // The stored text itself is kept whole.
    ini.WriteString("S", "other", "1");
    ini.UpdateFile();
    EXPECT_TRUE(readBytes(path()).contains("big=" + QByteArray(5000, 'b') + "\r\n"));
}

TEST_F(IniTest, HostileContent) {
    struct Row {
        const char* what;
        QByteArray content;
    };
    // The row with NUL bytes gives its length, because the text would otherwise end at the first
    // NUL.
    const Row rows[] = {
        {"10 MB line", QByteArray(10 * 1024 * 1024, 'q')},
        {"10 MB key line", "[S]\r\nhuge=" + QByteArray(10 * 1024 * 1024, 'v') + "\r\n"},
        {"binary with line breaks", garbage(200000, true)},
        {"NUL bytes", QByteArray("[S]\r\nk=a\0b\r\n\0\0\0\r\n[\0]\r\n", 23)},
        {"brackets and equals", "[\r\n]\r\n[]\r\n=x\r\n[[[\r\n]]]=\r\n[S\r\n"},
        {"CR only", "[S]\rk=1\r\r\r"},
        {"invalid UTF-8", "[S\xFF]\r\n\xC0\xAF=\xED\xA0\x80\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        writeBytes(path(), row.content);
        TKvIniFile ini(path());
        EXPECT_EQ(ini.ReadString("Kelvaro", "k", "d"), "d");
        // The result is ignored on purpose: what a damaged section lists is left open, and the
        // call only has to come back.
        ini.ReadSection("S");
        ini.WriteString("Kelvaro", "k", "v");
        ini.UpdateFile();
        // Whatever the file held before, a key written to a section of its own must be found
        // again.
        EXPECT_EQ(KvGetPrivateProfileString("Kelvaro", "k", "d", path()), "v");
    }
}

TEST_F(IniTest, BinaryLineIsKeptByteForByte) {
    // These bytes are mostly no valid UTF-8, so decoding the line and encoding it again would
    // change it. It has to be carried as raw bytes.
    const QByteArray line = garbage(100000, false);
    writeBytes(path(), line);
    ASSERT_TRUE(KvWritePrivateProfileString("S", "k", "v", path()));
    // The line had no end, so it gets CR LF first; then come the blank line and the new section.
    EXPECT_EQ(readBytes(path()), line + "\r\n\r\n[S]\r\nk=v\r\n");
}
