// The configuration file: preferences and the stored messages of the grid.
#include "chart/KvLinePlot.h"
#include "formats/KvIni.h"
#include "logview/KvColor.h"
#include "port/KvComPortObj.h"
#include "shell/KvSplitViewForm.h"
#include "shell/KvTimeOptions.h"
#include "shell/KvViewLimit.h"

#include <QDir>
#include <QFileInfo>

namespace {
// These section names, like the key strings used below, are the file format itself. VeskLoadCfg
// and ProjectSave must spell them alike, and changing one makes settings already stored under it
// read as their defaults.
const QString kGrid = QStringLiteral("MyCustData");
const QString kPref = QStringLiteral("MyPreference");
const QString kSystem = QStringLiteral("SystemConfiguration");
// Settings of our own, apart from the preferences.
const QString kPlot = QStringLiteral("LinePlot");
const QString kDefaultFontName = QStringLiteral("新宋体");
constexpr int kDefaultFontSize = 14;
} // namespace

// Version of the program that last saved the configuration; 0 when unknown.
int KvCfgVersionNumber = 0;

// The folder and "Setting/" are joined as plain text, so KelvaroCfgDir has to end with a
// separator. ProjectSave creates this same subfolder.
QString TSplitViewForm::ConfigFileName() const {
    return KelvaroCfgDir + QStringLiteral("Setting/Kelvaro.ini");
}

// Only the font arrives as arguments. The colours come from LogFontColor and LogBackgroundColor,
// so a caller has to set those two members first. An empty font name selects the default face.
void TSplitViewForm::ApplyLogLook(const QString& fontName, int fontSize) {
    QFont f(fontName.isEmpty() ? kDefaultFontName : fontName);
    // A system without the stored face still shows a monospace log.
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    // A size outside 1 to 200 falls back to 14: 200 is kept, while 0 and 201 both become 14. This
    // also covers the -1 that QFont reports as the point size of a font set in pixels, which
    // ProjectSave would store unchanged.
    f.setPointSize(fontSize > 0 && fontSize <= 200 ? fontSize : kDefaultFontSize);
    Memo1->SetLogFont(f);
    Memo1->SetTextColor(KvColorFromInt(LogFontColor));
    Memo1->SetBackgroundColor(KvColorFromInt(LogBackgroundColor));
}

// Returns before touching any control when the folder or file is missing. Otherwise each value is
// read with its own default, so a file that lacks some keys still loads.
void TSplitViewForm::VeskLoadCfg() {
    // A configuration that cannot be read leaves the designed values.
    if (!QDir(KelvaroCfgDir).exists() || !QFileInfo(ConfigFileName()).isFile())
        return;
    const TKvIniFile ini(ConfigFileName());
    // Row 0 is not stored. Keys are row and column joined by an underscore, so row 3, column 2 is
    // read from "3_2".
    for (int r = 1; r < StringGrid1->rowCount(); ++r) {
        for (int c : {2, 3}) {
            const QString text = ini.ReadString(
                kGrid, QString::number(r) + QLatin1Char('_') + QString::number(c), QString());
            // An existing cell takes the text even when it is empty, which clears it. A cell
            // without an item gets one only for non-empty text, and setItem passes its ownership
            // to the table.
            if (QTableWidgetItem* item = StringGrid1->item(r, c))
                item->setText(text);
            else if (!text.isEmpty())
                StringGrid1->setItem(r, c, new QTableWidgetItem(text));
        }
    }
    cbxVclStyles->setCurrentIndex(ini.ReadInteger(kPref, QStringLiteral("Theme"), 0));
    // -1 marks that no width is stored.
    FStoredRightWidth = ini.ReadInteger(kPref, QStringLiteral("SV_R_WIDTH"), -1);
    const int w = ini.ReadInteger(kPref, QStringLiteral("MainFormWidth"), 1228);
    const int h = ini.ReadInteger(kPref, QStringLiteral("MainFormHeight"), 664);
    // A damaged file must not give an unusable window.
    resize(std::clamp(w, 200, 16384), std::clamp(h, 150, 16384));
    CheckBox4->setChecked(ini.ReadBool(kPref, QStringLiteral("SHOWLINENUMBER"), false));
    CheckBox1->setChecked(ini.ReadBool(kPref, QStringLiteral("DESKTOPSHOTCUT"), true));
    // CheckBox1 is ticked by default, so its state alone cannot tell a user's choice from the
    // default. This flag can, and is false when its key is absent.
    FDesktopLinkChosen = ini.ReadBool(kPref, QStringLiteral("DesktopShortcutChosen"), false);
    // A panel starts out opened, so a missing key has to close it explicitly.
    if (ini.ReadBool(kPref, QStringLiteral("SV_LOPEN"), false))
        SV_L->Open();
    else
        SV_L->Close();
    if (ini.ReadBool(kPref, QStringLiteral("SV_ROPEN"), false))
        SV_R->Open();
    else
        SV_R->Close();
    CheckBox7->setChecked(ini.ReadBool(kPref, QStringLiteral("ALPHABLEND"), false));
    UpDown3->setValue(ini.ReadInteger(kPref, QStringLiteral("LOOPCOUNT"), 5));
    const QString fontName = ini.ReadString(kPref, QStringLiteral("FONTNAME"), kDefaultFontName);
    const int fontSize = ini.ReadInteger(kPref, QStringLiteral("FONTSIZE"), kDefaultFontSize);
    // 12632256 is 0x00C0C0C0, equal red, green and blue of 192, a light grey.
    LogFontColor = ini.ReadInteger(kPref, QStringLiteral("FONTCOLOR"), 12632256);
    // -16777208 is 0xFF000008 as a signed 32-bit number, which is the system colour form with
    // colour 8.
    LogBackgroundColor = ini.ReadInteger(kPref, QStringLiteral("BACKGROUNDCOLOR"), -16777208);
    // Has to follow the two colour reads above, because it takes the colours from the members.
    ApplyLogLook(fontName, fontSize);
    LoadExtraOptions(ini);
    CheckBoxPlotLines->setChecked(ini.ReadBool(kPlot, QStringLiteral("TextLines"), false));
    CheckBoxPlotTime->setChecked(ini.ReadBool(kPlot, QStringLiteral("TimeAxis"), false));
    CheckBoxPlotComma->setChecked(ini.ReadBool(kPlot, QStringLiteral("DecimalComma"), false));
    // The names are stored as one comma-separated value: "a,b" hides a and b. Skipping empty parts
    // keeps an empty value from yielding a series with no name.
    for (const QString& n : ini.ReadString(kPlot, QStringLiteral("Hidden"), QString())
                                .split(QLatin1Char(','), Qt::SkipEmptyParts))
        LinePlot()->SetHidden(n, true);
    for (const QString& n : ini.ReadString(kPlot, QStringLiteral("SecondAxis"), QString())
                                .split(QLatin1Char(','), Qt::SkipEmptyParts))
        LinePlot()->SetSecondAxis(n, true);
    // A negative stored limit becomes 0, and a missing one gives 1000000.
    LinePlot()->MaxPoints =
        std::max(0, ini.ReadInteger(kPlot, QStringLiteral("MaxPoints"), 1000000));
    TimeOptions->Load(ini, kPref);
    ViewLimit->Load(ini, kPref);
    KvCfgVersionNumber = ini.ReadInteger(kSystem, QStringLiteral("VERSIONNUMBER"), 0);
}

// With savePrivate false this only makes sure that the configuration folders exist and writes no
// settings.
void TSplitViewForm::ProjectSave(bool savePrivate) {
    QDir().mkpath(KelvaroCfgDir);
    // mkdir creates a single level, so the mkpath above must come first. If the folder already
    // exists it returns false, which is harmless here.
    QDir(KelvaroCfgDir).mkdir(QStringLiteral("Setting"));
    if (!savePrivate)
        return;
    TKvIniFile ini(ConfigFileName());
    for (int r = 1; r < StringGrid1->rowCount(); ++r) {
        for (int c : {2, 3}) {
            const QTableWidgetItem* item = StringGrid1->item(r, c);
            // A cell without an item is written as an empty string, so text stored earlier for
            // that cell does not come back at the next load.
            ini.WriteString(kGrid, QString::number(r) + QLatin1Char('_') + QString::number(c),
                            item ? item->text() : QString());
        }
    }
    ini.WriteInteger(kPref, QStringLiteral("Theme"), cbxVclStyles->currentIndex());
    // OpenedWidth gives the remembered width even while the panel is closed, so closing it before
    // a save does not lose the width.
    ini.WriteInteger(kPref, QStringLiteral("SV_R_WIDTH"), SV_R->OpenedWidth());
    // width() and height() leave out the window frame, just as resize() does at load, so the
    // window does not grow from one run to the next.
    ini.WriteInteger(kPref, QStringLiteral("MainFormWidth"), width());
    ini.WriteInteger(kPref, QStringLiteral("MainFormHeight"), height());
    ini.WriteBool(kPref, QStringLiteral("EnglishLanguage"), CheckBox6->isChecked());
    ini.WriteBool(kPref, QStringLiteral("DESKTOPSHOTCUT"), CheckBox1->isChecked());
    // Kept only while the user's own choice stands.
    if (FDesktopLinkChosen)
        ini.WriteBool(kPref, QStringLiteral("DesktopShortcutChosen"), true);
    else
        ini.DeleteKey(kPref, QStringLiteral("DesktopShortcutChosen"));
    ini.WriteBool(kPref, QStringLiteral("SHOWLINENUMBER"), CheckBox4->isChecked());
    ini.WriteBool(kPref, QStringLiteral("SV_LOPEN"), SV_L->Opened());
    ini.WriteBool(kPref, QStringLiteral("SV_ROPEN"), SV_R->Opened());
    ini.WriteBool(kPref, QStringLiteral("ALPHABLEND"), CheckBox7->isChecked());
    ini.WriteInteger(kPref, QStringLiteral("LOOPCOUNT"), UpDown3->value());
    ini.WriteString(kPref, QStringLiteral("FONTNAME"), Memo1->font().family());
    ini.WriteInteger(kPref, QStringLiteral("FONTSIZE"), Memo1->font().pointSize());
    // The raw integers are stored rather than a converted QColor, so a reference to a system
    // colour stays a reference.
    ini.WriteInteger(kPref, QStringLiteral("FONTCOLOR"), LogFontColor);
    ini.WriteInteger(kPref, QStringLiteral("BACKGROUNDCOLOR"), LogBackgroundColor);
    SaveExtraOptions(ini);
    TimeOptions->Store(ini, kPref);
    ViewLimit->Store(ini, kPref);
    // Written as a fixed number on each full save. The next load puts it into KvCfgVersionNumber.
    ini.WriteInteger(kSystem, QStringLiteral("VERSIONNUMBER"), 421);
    ini.WriteBool(kPlot, QStringLiteral("TextLines"), CheckBoxPlotLines->isChecked());
    ini.WriteBool(kPlot, QStringLiteral("TimeAxis"), CheckBoxPlotTime->isChecked());
    ini.WriteBool(kPlot, QStringLiteral("DecimalComma"), CheckBoxPlotComma->isChecked());
    // The series chosen away, by name: written only while there are any.
    for (const auto& [key, names] :
         {std::pair{QStringLiteral("Hidden"), LinePlot()->HiddenNames()},
          std::pair{QStringLiteral("SecondAxis"), LinePlot()->SecondAxisNames()}})
        if (!names.isEmpty() || !ini.ReadString(kPlot, key, QString()).isEmpty())
            ini.WriteString(kPlot, key, names.join(QLatin1Char(',')));
    // Stays after every write, including those made by the option helpers, which all fill this
    // same ini object.
    ini.UpdateFile();
}
