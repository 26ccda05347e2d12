/*
 * Checks how the interface gets its English and Chinese captions, from plain table lookups up to a
 * live window. Most tests hand a list of controls to the update function, which changes the
 * captions in place and reads or creates one ini file per language; the list, the file and the
 * built-in captions are then compared with one another. File tests work in a temporary folder of
 * their own, while the window tests switch language through the check box. The system language is
 * tested by running this same program again as a child, since it depends on the environment a
 * process starts with.
 */
#include "shell/KvLang.h"

#include "formats/KvIni.h"
#include "port/KvComPortObj.h"
#include "shell/KvSplitViewForm.h"
#include "support/KvChild.h"
#include "support/KvPrint.h"
#include "support/KvStrings.h"
#include "support/KvWindowFixture.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMap>
#include <QProcessEnvironment>
#include <QSet>
#include <QTemporaryDir>

#include <ostream>
#include <string>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

// A file that can't be opened gives a marker instead of empty bytes, so a comparison fails visibly
// and a missing file is not taken for an empty one.
QByteArray readBytes(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

// Returns the first caption under that exact name. The marker keeps an absent control apart from
// one whose caption is empty, which is a legal value here.
QString captionOf(const TLangControls& controls, const QString& name) {
    for (const TLangControl& c : controls) {
        if (c.Name == name)
            return c.Caption;
    }
    return u"<no control>"_s;
}

} // namespace

// Each test gets a fresh folder, removed with the fixture, so no language file exists until the
// test itself creates one.
class LangFileTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with an
    // unusable folder.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString dir() const { return m_dir.path(); }
    // The file names are spelled out here and not taken from LangFileName, so a change in that
    // function shows up as a failure.
    QString cnFile() const { return m_dir.filePath(u"Lang_CN.ini"_s); }
    QString enFile() const { return m_dir.filePath(u"Lang_EN.ini"_s); }

    QTemporaryDir m_dir;
};

// ---- Through the window ---------------------------------------------------

namespace {
// The window in language `lang` ("EN" or "CN"), switched as the user does.
void SwitchTo(TSplitViewForm& f, const QString& lang) {
    // The check box toggles, so it is clicked only when the language differs; a click while `lang`
    // is already shown would switch away from it.
    if (f.UILanguage != lang)
        f.CheckBox6->click();
    // A fatal assertion in a helper returns only from the helper. The calling test is marked
    // failed but carries on.
    ASSERT_EQ(f.UILanguage, lang);
}

// Every caption the window shows on a button, a label or a frame.
QMap<QObject*, QString> ShownCaptions(TSplitViewForm& f) {
    QMap<QObject*, QString> out;
    // The search covers all descendants, at any depth. Check boxes and radio buttons are included,
    // because they derive from QAbstractButton; objects of other kinds are left out of the map.
    for (QObject* o : f.findChildren<QObject*>()) {
        if (auto* b = qobject_cast<QAbstractButton*>(o))
            out[o] = b->text();
        else if (auto* l = qobject_cast<QLabel*>(o))
            out[o] = l->text();
        else if (auto* g = qobject_cast<QGroupBox*>(o))
            out[o] = g->title();
    }
    return out;
}

// The controls showing exactly `caption`.
QList<QObject*> ShowingCaption(TSplitViewForm& f, const QString& caption) {
    QList<QObject*> out;
    const QMap<QObject*, QString> shown = ShownCaptions(f);
    // Captions are trimmed before comparing because the files store them trimmed: a control
    // showing " Send " would be found under "Send". More than one control can match, so the
    // callers judge the count.
    for (auto it = shown.cbegin(); it != shown.cend(); ++it)
        if (it.value().trimmed() == caption)
            out << it.key();
    return out;
}
} // namespace

// Both language files: every key captions one control of its own, a value
// edited in a file shows after switching away and back, and the file of a
// language chosen for the first time holds that language's built-in captions.
TEST(LangWindow, EachKeyOfTheLanguageFilesCaptionsOneControl) {
    TWindowFixture w(0);
    TSplitViewForm& f = *w.Form;
    const QString setting = f.KelvaroCfgDir + u"Setting/"_s;
    // Each language once: its file is written on its first use.
    SwitchTo(f, u"EN"_s);
    // Lang_CN.ini is missing: it is written from the built-in Chinese captions,
    // whatever is shown.
    SwitchTo(f, u"CN"_s);
    // English was on screen when the Chinese file was created, so this caption can only come from
    // the designed text, not from what was shown.
    EXPECT_EQ(f.Button4->text(), GetDesignedCaption(u"Button4"_s));
    SwitchTo(f, u"EN"_s);
    EXPECT_EQ(f.Button4->text(), u"Get Ports"_s);

    // Filled from the English file, the first in the loop, and then used as the reference for the
    // Chinese one. The keys are compared as sets, so their order in a file does not matter.
    QStringList keys;
    for (const QString& lang : {u"EN"_s, u"CN"_s}) {
        SCOPED_TRACE(lang.toStdString());
        SwitchTo(f, lang);
        const TKvIniFile ini(LangFileName(setting, lang));
        const QStringList found = ini.ReadSection(u"LANGUAGE"_s);
        EXPECT_EQ(found.size(), 56);
        if (keys.isEmpty())
            keys = found;
        EXPECT_EQ(QSet<QString>(found.cbegin(), found.cend()),
                  QSet<QString>(keys.cbegin(), keys.cend()));
        // What the file holds is what the window shows.
        for (const QString& key : found) {
            const QString value = ini.ReadString(u"LANGUAGE"_s, key, QString());
            // Only presence is asked for here, since two controls with equal captions would both
            // match. The next part uses unique values to settle which control belongs to which
            // key.
            EXPECT_FALSE(ShowingCaption(f, value).isEmpty())
                << key.toStdString() << " = " << value.toStdString();
        }
    }

    // A value of its own for every key in both files: each shows on exactly
    // one control, the same control for a key in both languages.
    for (const QString& lang : {u"EN"_s, u"CN"_s}) {
        TKvIniFile ini(LangFileName(setting, lang));
        // The values look like "EN-MESSAGE_3" and "CN-MESSAGE_3", so a caption on screen tells
        // both its key and the file it was read from.
        for (const QString& key : keys)
            ini.WriteString(u"LANGUAGE"_s, key, lang + u'-' + key);
        // The edits have to be in the file before the switches below, because the window takes its
        // captions from there when the language changes.
        ini.UpdateFile();
    }
    QMap<QString, QObject*> owner;
    // The order of the loop below relies on this. With Chinese shown, going to English and back
    // makes the window read both edited files; if English were shown already, the first SwitchTo
    // would not click and the old captions would stay.
    ASSERT_EQ(f.UILanguage, u"CN"_s);
    for (const QString& lang : {u"EN"_s, u"CN"_s}) {
        SCOPED_TRACE(lang.toStdString());
        SwitchTo(f, lang);
        for (const QString& key : keys) {
            const QList<QObject*> shown = ShowingCaption(f, lang + u'-' + key);
            // Fatal, because shown[0] is used right after it. Zero means the key captions nothing,
            // and two or more that it is shared.
            ASSERT_EQ(shown.size(), 1) << key.toStdString();
            // The English pass fills the map and the Chinese pass compares with it, so a key that
            // moved to another control between languages is caught.
            if (owner.contains(key)) {
                EXPECT_EQ(owner[key], shown[0]) << key.toStdString();
            }
            owner[key] = shown[0];
        }
    }
    const QList<QObject*> controls = owner.values();
    // If two keys had the same control, the set would be smaller than the list of keys.
    EXPECT_EQ(QSet<QObject*>(controls.cbegin(), controls.cend()).size(), keys.size());
    EXPECT_EQ(owner.value(GetLangKey(u"Button4"_s)), f.Button4);
}

// The open/close button carries the messages of the language shown, and still
// opens and closes after a switch.
TEST(LangWindow, OpenCloseButtonSpeaksTheLanguageShown) {
    TWindowFixture w(1);
    TSplitViewForm& f = *w.Form;
    w.Select(0);
    SwitchTo(f, u"EN"_s);
    // Only the part up to the bracket is compared, as the rest of the caption depends on the port.
    EXPECT_TRUE(f.Button2->text().startsWith(u"Open The Device【"_s))
        << f.Button2->text().toStdString();
    SwitchTo(f, u"CN"_s);
    EXPECT_TRUE(f.Button2->text().startsWith(u"打开串口设备【"_s))
        << f.Button2->text().toStdString();
    // The same handler opens and closes the port, so each call here flips the state that the
    // checks after it expect.
    f.Button2Click();
    // The pointer is fetched once and used through closing and reopening, so the test also relies
    // on the port object outliving a close.
    TKvComPortObj* obj = f.GetDeciceByFullName(w.Name(0));
    ASSERT_TRUE(obj && obj->Connected());
    EXPECT_TRUE(f.Button2->text().startsWith(u"关闭设备【"_s)) << f.Button2->text().toStdString();
    SwitchTo(f, u"EN"_s);
    EXPECT_TRUE(f.Button2->text().startsWith(u"Close The Device【"_s))
        << f.Button2->text().toStdString();
    f.Button2Click();
    EXPECT_FALSE(obj->Connected());
    EXPECT_TRUE(f.Button2->text().startsWith(u"Open The Device【"_s))
        << f.Button2->text().toStdString();
    SwitchTo(f, u"CN"_s);
    f.Button2Click();
    EXPECT_TRUE(obj->Connected());
    // Four characters of the message and the bracket make five, so this is the same prefix check
    // as above written with left().
    EXPECT_EQ(f.Button2->text().left(5), u"关闭设备【"_s);
}

TEST(LangLookup, GetLangCaptionTable) {
    struct Case {
        const char16_t* name;
        const char16_t* lang;
        const char16_t* expected;
    };
    // The two kinds of row differ: a control row gives its English caption and nothing for
    // Chinese, while a message row has both. For messages, a code other than exactly "CN" falls
    // back to English. Unknown names give an empty string and not an error.
    const Case cases[] = {
        {u"Button4", u"CN", u""}, // control rows carry no Chinese caption
        {u"Button4", u"EN", u"Get Ports"},
        {u"OPRATION_CLOSE", u"CN", u"关闭设备"},
        {u"OPRATION_CLOSE", u"EN", u"Close The Device"},
        {u"OPRATION_OPEN2", u"CN", u"打开 HID 设备"},
        {u"OPRATION_OPEN", u"cn", u"Open The Device"}, // only "CN" means Chinese
        {u"OPRATION_OPEN", u"", u"Open The Device"},
        {u"Button2", u"CN", u""}, // not translated by the table
        {u"Button2", u"EN", u""},
        {u"button4", u"EN", u""}, // names are case-sensitive
        {u"Button4 ", u"EN", u""},
        {u"", u"EN", u""},
        {u"Button25", u"EN", u"Format To Hexade"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString(u(c.name) + u'/' + u(c.lang)).toStdString());
        EXPECT_EQ(GetLangCaption(u(c.name), u(c.lang)), u(c.expected));
    }
}

TEST(LangLookup, BuiltInLanguageOnlyForEnglishAndOnlyForTableNames) {
    // Button4 has a row in the table and Button2 has none. The calls run on the same list one
    // after another, so the first two must leave it untouched for the later checks to mean
    // anything.
    TLangControls controls = {{u"Button4"_s, u"刷新设备"_s}, {u"Button2"_s, u"打开串口"_s}};
    ApplyBuiltInLanguage(u"CN"_s, controls);
    EXPECT_EQ(controls[0].Caption, u"刷新设备"_s);
    ApplyBuiltInLanguage(u"en"_s, controls);
    EXPECT_EQ(controls[0].Caption, u"刷新设备"_s);
    // Only the exact code "EN" changes anything. Button4 takes its English caption, and Button2
    // keeps its own instead of being blanked by the empty lookup result.
    ApplyBuiltInLanguage(u"EN"_s, controls);
    EXPECT_EQ(controls[0].Caption, u"Get Ports"_s);
    EXPECT_EQ(controls[1].Caption, u"打开串口"_s);
}

TEST_F(LangFileTest, FirstChineseStartWritesDesignedCaptionsOnly) {
    TLangControls controls = DesignedLangControls();
    // A copy taken before the two extra entries and the update, so the file is compared with the
    // original captions.
    const TLangControls designed = controls;
    controls.append({u"Button2"_s, u"打开串口"_s});        // not in the table: never written
    controls.append({u"OPRATION_CLOSE"_s, u"关闭设备"_s}); // message row: never written
    // The return value is the language applied.
    EXPECT_EQ(UpdateUiLaunguageCaptions(dir(), u"CN"_s, controls), u"CN"_s);

    ASSERT_TRUE(QFileInfo::exists(cnFile()));
    EXPECT_FALSE(QFileInfo::exists(enFile()));
    TKvIniFile ini(cnFile());
    const QStringList keys = ini.ReadSection(u"LANGUAGE"_s);
    // The two entries appended above add no keys. Together with the count of distinct keys below,
    // this proves that the file holds the designed controls' keys and no others.
    ASSERT_EQ(keys.size(), 56);
    // Each control's caption, as the window starts, under a key of its own.
    QSet<QString> used;
    for (const TLangControl& c : designed) {
        const QString key = GetLangKey(c.Name);
        EXPECT_TRUE(keys.contains(key)) << c.Name.toStdString();
        used.insert(key);
        // The file gets the trimmed caption while the control keeps its own spaces, so the two
        // checks in this loop expect different text for a padded caption.
        EXPECT_EQ(ini.ReadString(u"LANGUAGE"_s, key, u"<missing>"_s), c.Caption.trimmed())
            << c.Name.toStdString();
        EXPECT_EQ(captionOf(controls, c.Name), c.Caption);
    }
    EXPECT_EQ(used.size(), 56);
    // A name outside the table has no key, and an empty key is how that is reported.
    EXPECT_EQ(GetLangKey(u"Button2"_s), QString());
    EXPECT_FALSE(keys.contains(GetLangKey(u"OPRATION_CLOSE"_s)));
    EXPECT_EQ(captionOf(controls, u"Button4"_s), u"刷新设备"_s);
}

TEST_F(LangFileTest, FirstEnglishChoiceSetsAndWritesTheTableCaptions) {
    // The list starts with the designed Chinese captions, so English text found afterwards was put
    // there by the update.
    TLangControls controls = DesignedLangControls();
    EXPECT_EQ(UpdateUiLaunguageCaptions(dir(), u"EN"_s, controls), u"EN"_s);

    ASSERT_TRUE(QFileInfo::exists(enFile()));
    EXPECT_FALSE(QFileInfo::exists(cnFile()));
    // The built-in English captions are shown and written, each under its control's key.
    for (const TLangControl& c : controls) {
        EXPECT_EQ(c.Caption, GetLangCaption(c.Name, u"EN"_s)) << c.Name.toStdString();
        // Needed beside the check above: the lookup returns an empty string for an unknown name,
        // so two empty strings would otherwise pass as equal.
        EXPECT_FALSE(c.Caption.isEmpty()) << c.Name.toStdString();
        EXPECT_EQ(
            KvGetPrivateProfileString(u"LANGUAGE"_s, GetLangKey(c.Name), u"<missing>"_s, enFile()),
            c.Caption.trimmed())
            << c.Name.toStdString();
    }
    // Raw bytes are checked as well, so the section name and key spelling on disk are fixed apart
    // from the ini reader. A key numbered 58 in a file of 56 keys shows that the numbers have gaps
    // and can't serve as a count.
    const QByteArray bytes = readBytes(enFile());
    EXPECT_TRUE(bytes.contains("[LANGUAGE]"));
    EXPECT_TRUE(bytes.contains("MESSAGE_3=Get Ports")) << bytes.constData();
    EXPECT_TRUE(bytes.contains("MESSAGE_58=Format To Hexade")) << bytes.constData();
}

TEST_F(LangFileTest, MissingFileIsWrittenFromItsOwnLanguageWhateverIsShown) {
    struct Case {
        QString shown, chosen;
    } cases[] = {{u"EN"_s, u"CN"_s}, {u"CN"_s, u"EN"_s}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.toStdString());
        // Without this the second case would find the files of the first and read them instead of
        // creating its own.
        DeleteLanguageFiles(dir());
        // The other language's built-in captions are on screen.
        TLangControls controls = DesignedLangControls();
        // The designed captions are Chinese already, so only the English case needs a change to
        // set up what is on screen.
        if (c.shown == u"EN"_s)
            ApplyBuiltInLanguage(c.shown, controls);
        UpdateUiLaunguageCaptions(dir(), c.chosen, controls);
        const QString file = c.chosen == u"EN"_s ? enFile() : cnFile();
        for (const TLangControl& d : DesignedLangControls()) {
            // Expected text comes from two sources: English from the table, and Chinese from the
            // designed captions, because control rows have no Chinese in the table.
            const QString own = c.chosen == u"EN"_s ? GetLangCaption(d.Name, c.chosen) : d.Caption;
            EXPECT_EQ(captionOf(controls, d.Name), own) << d.Name.toStdString();
            EXPECT_EQ(
                KvGetPrivateProfileString(u"LANGUAGE"_s, GetLangKey(d.Name), u"<missing>"_s, file),
                own.trimmed())
                << d.Name.toStdString();
        }
    }
}

TEST_F(LangFileTest, EditedEnglishValueShowsAfterSwitchingTwice) {
    TLangControls controls = DesignedLangControls();
    // The first two updates create both files. The edit must come after them, when MESSAGE_3 is
    // already in the English file.
    UpdateUiLaunguageCaptions(dir(), u"CN"_s, controls);
    UpdateUiLaunguageCaptions(dir(), u"EN"_s, controls);
    // Section and key are written in lower case on purpose: the names match regardless of case, so
    // this replaces the value of MESSAGE_3, the key of Button4.
    ASSERT_TRUE(
        KvWritePrivateProfileString(u"language"_s, u"message_3"_s, u"Scan Ports"_s, enFile()));

    UpdateUiLaunguageCaptions(dir(), u"CN"_s, controls);
    EXPECT_EQ(captionOf(controls, u"Button4"_s), u"刷新设备"_s);
    UpdateUiLaunguageCaptions(dir(), u"EN"_s, controls);
    EXPECT_EQ(captionOf(controls, u"Button4"_s), u"Scan Ports"_s);
    // A key that was not edited keeps its built-in English text, so the edit did not disturb its
    // neighbours.
    EXPECT_EQ(captionOf(controls, u"Label2"_s), u"Baud Rate"_s);
}

TEST_F(LangFileTest, ExistingFileIsReadWithMissingKeysKeptAndNothingWritten) {
    // MESSAGE_3 has a value, MESSAGE_4 an empty one, and the last two keys belong to no control in
    // the list. Label5's key is left out, so that control must keep its caption "c".
    const QByteArray content = "[LANGUAGE]\r\nMESSAGE_3=Refresh\r\nMESSAGE_4=\r\n"
                               "MESSAGE_0=Never used\r\nMESSAGE_99=Unknown\r\n";
    {
        // The inner block closes the file, which flushes it to disk before LoadLanguageFile opens
        // it.
        QFile f(enFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    TLangControls controls = {{u"Button4"_s, u"a"_s},
                              {u"Label2"_s, u"b"_s},
                              {u"Label5"_s, u"c"_s},
                              {u"OPRATION_OPEN"_s, u"d"_s},
                              {u"Edit1"_s, u"e"_s}};
    EXPECT_TRUE(LoadLanguageFile(enFile(), controls));
    EXPECT_EQ(controls[0].Caption, u"Refresh"_s);
    EXPECT_EQ(controls[1].Caption, u""_s); // an empty value is a value
    EXPECT_EQ(controls[2].Caption, u"c"_s);
    EXPECT_EQ(controls[3].Caption, u"d"_s); // message rows have no key in a language file
    EXPECT_EQ(controls[4].Caption, u"e"_s);
    // An exact byte comparison shows that loading neither adds the missing keys nor drops the
    // unknown ones.
    EXPECT_EQ(readBytes(enFile()), content);
}

TEST_F(LangFileTest, UnwritableFolderRaisesTheWriteError) {
    // None of these nested folders exists, and the update is expected to report that instead of
    // creating them.
    const QString missing = m_dir.filePath(u"no/such/folder"_s);
    TLangControls controls = DesignedLangControls();
    // Caught by hand because the message is checked too: it must name the full path of the file
    // that could not be written.
    try {
        UpdateUiLaunguageCaptions(missing, u"EN"_s, controls);
        FAIL() << "no error raised";
    } catch (const EKvIniError& e) {
        EXPECT_EQ(e.message(), u"Unable to write to "_s + LangFileName(missing, u"EN"_s));
    }
    EXPECT_FALSE(QFileInfo::exists(LangFileName(missing, u"EN"_s)));
}

TEST_F(LangFileTest, DeletingLanguageFilesByStoredVersion) {
    struct Case {
        int version;
        bool withCn;
        bool withEn;
        bool deleted;
    };
    // The limit lies between 420 and 421: versions up to 420, zero and negative ones included,
    // lose their language files, and later ones keep them. The case with 420 and no files still
    // expects true, so the result reports the decision by version and not whether a file was
    // removed.
    const Case cases[] = {
        {0, true, true, true},    {420, true, false, true}, {420, false, false, true},
        {421, true, true, false}, {422, true, true, false}, {-5, false, true, true},
    };
    // An ini file beside the language files that must survive each deletion, which shows that the
    // folder is not simply emptied.
    const QString other = m_dir.filePath(u"Kelvaro.ini"_s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        ASSERT_TRUE(KvWritePrivateProfileString(u"SystemConfiguration"_s, u"VERSIONNUMBER"_s,
                                                QString::number(c.version), other));
        for (const auto& [wanted, file] : {std::pair{c.withCn, cnFile()}, {c.withEn, enFile()}}) {
            if (wanted) {
                ASSERT_TRUE(
                    KvWritePrivateProfileString(u"LANGUAGE"_s, u"MESSAGE_3"_s, u"x"_s, file));
            }
        }

        EXPECT_EQ(DeleteOutdatedLanguageFiles(dir(), c.version), c.deleted);
        EXPECT_EQ(QFileInfo::exists(cnFile()), c.withCn && !c.deleted);
        EXPECT_EQ(QFileInfo::exists(enFile()), c.withEn && !c.deleted);
        EXPECT_TRUE(QFileInfo::exists(other));
        // Clears what a kept case left behind, so the next one starts without language files.
        // After a deleting case it also shows that calling it with nothing to delete does no harm.
        DeleteLanguageFiles(dir());
        EXPECT_FALSE(QFileInfo::exists(cnFile()));
        EXPECT_FALSE(QFileInfo::exists(enFile()));
    }
}

TEST(LangFileName, JoinsTheSettingsFolderWithOrWithoutSeparator) {
    EXPECT_EQ(LangFileName(u"/data/Setting/"_s, u"EN"_s), u"/data/Setting/Lang_EN.ini"_s);
    EXPECT_EQ(LangFileName(u"/data/Setting"_s, u"CN"_s), u"/data/Setting/Lang_CN.ini"_s);
    // The file name falls back the other way from message lookup: a code other than exactly "EN",
    // such as "en", leads to the Chinese file.
    EXPECT_EQ(LangFileName(u"/data/Setting"_s, u"en"_s), u"/data/Setting/Lang_CN.ini"_s);
}

TEST(LangTexts, WindowTextsByLanguage) {
    const TUiLanguageTexts en = UiLanguageTexts(u"EN"_s);
    EXPECT_EQ(en.Title, u"Kelvaro SerialPort Complex Terminal R2018a"_s);
    // Leading and trailing spaces are part of these texts and are compared exactly, so trimming
    // them in the source breaks the test.
    EXPECT_EQ(en.Notebook2Page0, u"Kelvaro "_s);
    EXPECT_EQ(en.Notebook2SecondLastPage, u" Graphic "_s);
    EXPECT_EQ(en.Notebook2LastPage, u" Help "_s);
    EXPECT_EQ(en.Notebook3Pages[0], u"Custom Data F2 "_s);
    EXPECT_EQ(en.StringGrid1Header[1], u" X"_s);
    EXPECT_EQ(en.StatusBar1Panel0, u"Hot Key ESC、F1、F2"_s);

    // An empty or lower-case code gives the Chinese window texts, whereas GetLangCaption answers
    // the same codes in English. The two fallbacks must not be merged.
    for (const char16_t* lang : {u"CN", u"", u"en"}) {
        const TUiLanguageTexts cn = UiLanguageTexts(u(lang));
        EXPECT_EQ(cn.Title, u"KELVARO Kelvaro串口终端"_s);
        EXPECT_EQ(cn.Notebook1Pages[0], u"Kelvaro 串口设置 F1"_s);
        EXPECT_EQ(cn.Notebook2Page0, u"Kelvaro 串口终端 "_s);
        EXPECT_EQ(cn.Notebook2SecondLastPage, u" 图形 "_s);
        EXPECT_EQ(cn.Notebook2LastPage, u" 帮助 "_s);
        EXPECT_EQ(cn.Notebook3Pages[3], u"图形 "_s);
        EXPECT_EQ(cn.StringGrid1Header[2], u"待发送的单条数据记录"_s);
        EXPECT_EQ(cn.StatusBar1Panel0, u"请按功能键 ESC、F1、F2"_s);
    }
}

TEST(LangTexts, BannersByLanguage) {
    const QString hashes(61, u'#');
    // The address is taken from the program, so the expected lines follow it when it changes. An
    // empty one would leave the mail lines saying nothing, hence the assertion.
    const QString mail = KvSupportEmail();
    ASSERT_FALSE(mail.isEmpty());

    const QStringList startupEn = {hashes,
                                   u"Kelvaro Serial Port Tool"_s,
                                   u"Version :4.21"_s,
                                   u"E  Mail :"_s + mail + u" //BUG Report、Help And Support"_s,
                                   u"操作说明:功能按键 F1,F2,ESC"_s,
                                   hashes};
    // Each line of the Chinese startup banner begins with a space, the hash lines included; the
    // Chinese port banner has no such space.
    const QStringList startupCn = {u' ' + hashes,
                                   u" KELVARO Kelvaro串口终端"_s,
                                   u" Version :4.21"_s,
                                   u" E  Mail :"_s + mail + u" //问题报告"_s,
                                   u" 操作说明:功能按键 F1,F2,ESC"_s,
                                   u' ' + hashes};
    // The English port banner has five lines: it leaves out the function-key line that the other
    // three banners carry.
    const QStringList portEn = {hashes, u"Kelvaro Serial Port Tool"_s, u"Version :4.21"_s,
                                u"E  Mail :"_s + mail + u" //BUG Report、Help And Support"_s,
                                hashes};
    const QStringList portCn = {hashes,
                                u"KELVARO Kelvaro串口终端"_s,
                                u"Version :4.21"_s,
                                u"E  Mail :"_s + mail + u" //BUG报告、定制功能"_s,
                                u"操作说明:功能按键 F1,F2,ESC"_s,
                                hashes};
    EXPECT_EQ(StartupBannerLines(u"EN"_s), startupEn);
    EXPECT_EQ(StartupBannerLines(u"CN"_s), startupCn);
    EXPECT_EQ(StartupBannerLines(u"Xx"_s), startupCn);
    EXPECT_EQ(PortBannerLines(u"EN"_s), portEn);
    EXPECT_EQ(PortBannerLines(u"CN"_s), portCn);
    EXPECT_EQ(PortBannerLines(u""_s), portCn);
}

// Both parts of the locale must fit: zh_TW, zh_HK and zh_SG fail on the territory, and en_CN fails
// on the language. What follows the dot makes no difference.
TEST(LangSystem, MainlandChineseOnly) {
    struct Case {
        const char* localeName; // as LANG would hold it
        const char16_t* expected;
    };
    const Case cases[] = {
        {"zh_CN.UTF-8", u"CN"}, {"zh_CN", u"CN"},       {"zh_CN.GBK", u"CN"},
        {"zh_TW.UTF-8", u"EN"}, {"zh_HK.UTF-8", u"EN"}, {"zh_SG.UTF-8", u"EN"},
        {"C", u"EN"},           {"C.UTF-8", u"EN"},     {"en_US.UTF-8", u"EN"},
        {"en_CN", u"EN"},       {"de_DE.UTF-8", u"EN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.localeName);
        // The locale is passed in explicitly, so the result does not depend on the machine running
        // the test.
        EXPECT_EQ(UILanguageForLocale(QLocale(QString::fromLatin1(c.localeName))), u(c.expected));
    }
}

// Run only in a child process, whose system locale comes from the environment set below.
TEST(LangSystem, DISABLED_ReportSystemLanguage) {
    // The answer goes to a file named by the parent, because the child's output also carries the
    // test runner's own text.
    const QString out = qEnvironmentVariable("KV_LANG_PROBE_OUT");
    ASSERT_FALSE(out.isEmpty());
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file is closed, and so flushed, when the test returns, which is before the child exits
    // and the parent reads it.
    f.write(SystemUILanguage().toUtf8());
}

TEST(LangSystem, SystemLanguageFollowsLangVariable) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    struct Case {
        const char16_t* lang;
        const char16_t* expected;
    };
    const Case cases[] = {{u"zh_CN.UTF-8", u"CN"}, {u"C", u"EN"}, {u"zh_TW.UTF-8", u"EN"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(QString(u(c.lang)).toStdString());
        // Each case has an output file of its own, so an answer left by an earlier child can't
        // pass for this one.
        const QString out = tmp.filePath(QString::number(n++));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // These variables can take precedence over LANG. If one were inherited from the machine
        // running the tests, the value set below might have no effect.
        for (const char* name : {"LC_ALL", "LC_NUMERIC", "LC_MESSAGES", "LANGUAGE"})
            env.remove(QString::fromLatin1(name));
        env.insert(u"LANG"_s, u(c.lang));
        env.insert(u"KV_LANG_PROBE_OUT"_s, out);
        KvChild child;
        child.setProcessEnvironment(env);
        // Starts this same program again with the filter narrowed to the one reporting test, which
        // needs the extra flag because disabled tests are skipped by default.
        ASSERT_TRUE(child.start(QCoreApplication::applicationFilePath(),
                                {u"--gtest_also_run_disabled_tests"_s,
                                 u"--gtest_filter=LangSystem.DISABLED_ReportSystemLanguage"_s}));
        ASSERT_TRUE(child.waitForFinished(120000));
        EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
        // The exit code alone is not enough, as a run whose filter matches no test also ends with
        // 0. The file would then be missing, and readBytes returns its marker, which equals
        // neither language.
        EXPECT_EQ(QString::fromUtf8(readBytes(out)), u(c.expected));
    }
}
