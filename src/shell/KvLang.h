// Interface languages without widgets: the caption table, the language files, the banner texts
// and the texts that a language switch puts on the main window.
#pragma once

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>

// One row of the caption table: a control or message name, its Chinese text (message rows only)
// and its English text.
struct TLang {
    QStringView Name;
    QStringView Caption1;
    QStringView Caption2;
};

inline constexpr int LangTableSize = 59;
// Rows 0 to 2 are the open/close button's messages; rows 3 to 58 name controls of the window.
extern const std::array<TLang, LangTableSize> LangTable;
// First row that names a control (and so has a key in the language files).
inline constexpr int LangFirstControlRow = 3;

// Language files written by an older version than this are deleted at start-up.
inline constexpr int LangFilesVersion = 421;

// Caption1 when Lang is "CN", else Caption2, of the first row named exactly Name; empty if none.
QString GetLangCaption(const QString& Name, const QString& Lang);
// "MESSAGE_" and the number of the first row named exactly Name; empty if none.
QString GetLangKey(const QString& Name);
// The designed (Chinese) caption of the first row named exactly Name; empty if none.
QString GetDesignedCaption(const QString& Name);

// A translatable control of the window (button, check box or label) and its caption.
struct TLangControl {
    QString Name;
    QString Caption;
};
// In the window's component order.
using TLangControls = QList<TLangControl>;

// Rows 3 to 58 in table order with their designed captions, as the window starts.
TLangControls DesignedLangControls();

// For "EN" only: every control named in the table gets the row's Caption2.
void ApplyBuiltInLanguage(const QString& Lang, TLangControls& controls);

// Only controls named in rows 3 to 58 take part, each under its GetLangKey.
// When FileName exists, each takes its key's value from section "LANGUAGE"
// (a missing key keeps its caption) and true is returned; otherwise the current captions are
// written under their keys, creating the file, and false is returned.
// Throws EKvIniError ("Unable to write to ...") when the file cannot be written.
bool LoadLanguageFile(const QString& FileName, TLangControls& controls);

// "Lang_EN.ini" for "EN", else "Lang_CN.ini", inside settingDir.
QString LangFileName(const QString& settingDir, const QString& Lang);

// The caption part of UpdateUiLaunguage: returns the new UILanguage ("EN" for "EN", else "CN")
// after applying the built-in English captions when Lang_EN.ini is missing and loading the
// language file. The window then applies UiLanguageTexts, its font and the tab strips.
// Throws EKvIniError like LoadLanguageFile.
QString UpdateUiLaunguageCaptions(const QString& settingDir, const QString& Lang,
                                  TLangControls& controls);

// Deletes Lang_CN.ini and Lang_EN.ini from settingDir where present.
void DeleteLanguageFiles(const QString& settingDir);
// Deletes both language files when storedVersion is below LangFilesVersion; true if it did.
bool DeleteOutdatedLanguageFiles(const QString& settingDir, int storedVersion);

// Texts outside the caption table that UpdateUiLaunguage sets; any Lang but "EN" gives Chinese.
struct TUiLanguageTexts {
    QString Title; // application title and window caption
    std::array<QString, 2> Notebook1Pages;
    QString Notebook2Page0;          // only while no port owns the main log view
    QString Notebook2SecondLastPage; // chart page
    QString Notebook2LastPage;       // help page
    std::array<QString, 4> Notebook3Pages;
    std::array<QString, 4> StringGrid1Header;
    QString StatusBar1Panel0;
};
TUiLanguageTexts UiLanguageTexts(const QString& Lang);

// Lines of PrintStartupBanner, each for the main log writer; Chinese unless Lang is "EN".
// The window leaves Memo2 as it is afterwards, in either language: clearing it would wipe
// what the user typed there whenever a port gets its banner.
QStringList StartupBannerLines(const QString& Lang);
// Lines of PrintPortBanner, each for the port's Log, by UILanguage.
QStringList PortBannerLines(const QString& UILanguage);

// Build settings KELVARO_SUPPORT_EMAIL and KELVARO_WEBSITE.
QString KvSupportEmail();
QString KvWebsite();
// A well-known public site whose answer tells whether the internet is reachable.
QString KvProbeUrl();

// "CN" for Chinese of mainland China, else "EN".
QString UILanguageForLocale(const QLocale& locale);
// UILanguageForLocale of the system locale.
QString SystemUILanguage();
