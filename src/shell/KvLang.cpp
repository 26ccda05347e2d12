/*
 * Looks up interface texts by control name and turns them into captions, language files and
 * banners. Captions come from two parallel arrays, LangTable and DesignedCaptions, both indexed by
 * the row that findRow gives; the same row number forms the key in the language files. On a
 * language switch, UpdateUiLaunguageCaptions resets the captions from the arrays if the file is
 * missing, then lets LoadLanguageFile read or create it. The caller owns the control list, which
 * is changed in place. Outdated files have to be deleted before that switch, so that fresh ones
 * are written from the current table.
 */
#include "shell/KvLang.h"

#include "formats/KvIni.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifndef KELVARO_SUPPORT_EMAIL
// Used only when the build does not define its own value. A replacement has to expand to a quoted
// string literal, because KvSupportEmail hands it to QStringLiteral.
#define KELVARO_SUPPORT_EMAIL "support@example.com"
#endif
#ifndef KELVARO_WEBSITE
#define KELVARO_WEBSITE "https://example.com/kelvaro"
#endif

// Caption1 is empty on control rows: their Chinese text is the window's designed caption.
const std::array<TLang, LangTableSize> LangTable = {{
    {u"OPRATION_OPEN", u"打开串口设备", u"Open The Device"},       // 0
    {u"OPRATION_OPEN2", u"打开 HID 设备", u"Open The HID Device"}, // 1
    {u"OPRATION_CLOSE", u"关闭设备", u"Close The Device"},         // 2
    {u"Button4", u"", u"Get Ports"},                               // 3
    {u"Label2", u"", u"Baud Rate"},                                // 4
    {u"Label5", u"", u"Parity"},                                   // 5
    {u"Label9", u"", u"Stop Bits"},                                // 6
    {u"Label12", u"", u"Data Bits"},                               // 7
    {u"Label13", u"", u"SendFormat"},                              // 8
    {u"Label15", u"", u"FlowControl"},                             // 9
    {u"Button7", u"", u"Clear Above"},                             // 10
    {u"Button8", u"", u"Send Block Content Above"},                // 11
    {u"CheckBox8", u"", u"Enable Auto Save The Log To File"},      // 12
    {u"Button6", u"", u"Open The Log File Position"},              // 13
    {u"Button5", u"", u"Clear Data Logs"},                         // 14
    {u"CheckBox7", u"", u"Enable Alpha Blend"},                    // 15
    {u"CheckBox2", u"", u"Always Stay At The Top"},                // 16
    {u"CheckBox25", u"", u"Show The Time Stamp "},                 // 17
    {u"CheckBox3", u"", u"Show The Date Stamp"},                   // 18
    {u"CheckBox4", u"", u"Show Line Number For Log"},              // 19
    {u"CheckBox5", u"", u"Show The Data You Are Sending"},         // 20
    {u"Button1", u"", u"Start Loop For Sending Data"},             // 21
    {u"Button3", u"", u"StopSend"},                                // 22
    {u"Label14", u"", u"The Loop Times You Want  "},               // 23
    {u"Label4", u"", u"The Loop Interval"},                        // 24
    {u"CheckBox19", u"", u"Enable The Loop Funtion"},              // 25
    {u"Label6", u"", u"Main Style"},                               // 26
    {u"Label7", u"", u"Protocol"},                                 // 27
    {u"Label8", u"", u"DevAdress"},                                // 28
    {u"Button9", u"", u"Start Converting To Hexade"},              // 29
    {u"Label10", u"", u"ReceiveFormat"},                           // 30
    {u"Label11", u"", u"ReadCount"},                               // 31
    {u"Label1", u"", u"Main Form AlphaBlend Value"},               // 32
    {u"Label3", u"", u"Second Interval For Auto Saving"},          // 33
    {u"Button11", u"", u"Start Converting To String"},             // 34
    {u"Button10", u"", u"Clear Received Data Logs"},               // 35
    {u"CheckBox6", u"", u"Switch To English Language"},            // 36
    {u"CheckBox9", u"", u"Parse As String When Hexadecimal"},      // 37
    {u"Button13", u"", u"Data Received Direct to File"},           // 38
    {u"Button14", u"", u"FileFinished"},                           // 39
    {u"CheckBox1", u"", u"Create Desktop Shortcut"},               // 40
    {u"Button15", u"", u"Show All Point"},                         // 41
    {u"Button16", u"", u"Do The Operation"},                       // 42
    {u"Button18", u"", u"Zoom Out"},                               // 43
    {u"Button19", u"", u"Zoom In"},                                // 44
    {u"ButtonColor1", u"", u"Graphic One Color"},                  // 45
    {u"ButtonColor2", u"", u"Graphic Two Color"},                  // 46
    {u"Button20", u"", u"Export Data To Excel"},                   // 47
    {u"Button21", u"", u"Clear Graphic Data"},                     // 48
    {u"Button22", u"", u"Save Graphic to BMP"},                    // 49
    {u"Button23", u"", u"Load File"},                              // 50
    {u"Button24", u"", u"Send The File You Loaded"},               // 51
    {u"CheckBox10", u"", u"Show All Data"},                        // 52
    {u"CheckBox11", u"", u"Overlap Graphics"},                     // 53
    {u"Label18", u"", u"Operation"},                               // 54
    {u"CheckBox12", u"", u"Compatible To Unicode"},                // 55
    {u"Button12", u"", u"Font"},                                   // 56
    {u"Button17", u"", u"Background Color For Message Log"},       // 57
    {u"Button25", u"", u"Format To Hexade"},                       // 58
}};

namespace {

// The window's designed captions, row by row.
constexpr std::array<QStringView, LangTableSize> DesignedCaptions = {
    u"打开串口设备",                       // 0 OPRATION_OPEN
    u"打开 HID 设备",                      // 1 OPRATION_OPEN2
    u"关闭设备",                           // 2 OPRATION_CLOSE
    u"刷新设备",                           // 3 Button4
    u"波特率数",                           // 4 Label2
    u"校验位数",                           // 5 Label5
    u"停止位数",                           // 6 Label9
    u"数据位数",                           // 7 Label12
    u"发送格式",                           // 8 Label13
    u"流控制符",                           // 9 Label15
    u"清除",                               // 10 Button7
    u"发送数据",                           // 11 Button8
    u"自动保存串口数据记录到本地文件",     // 12 CheckBox8
    u"打开配置文件所在的目录",             // 13 Button6
    u"清除串口缓存",                       // 14 Button5
    u"启用程序窗口背景透明效果",           // 15 CheckBox7
    u"始终保持在所有窗口的最顶层",         // 16 CheckBox2
    u"发送和接收记录前面显示时间信息",     // 17 CheckBox25
    u"发送和接收记录前面显示年月日期",     // 18 CheckBox3
    u"数据记录前面显示行号",               // 19 CheckBox4
    u"显示串口正在发送的数据",             // 20 CheckBox5
    u"循环发送选中的内容",                 // 21 Button1
    u"停止循环",                           // 22 Button3
    u"循环发送的次数设置      ",           // 23 Label14
    u"循环发送的毫秒间隔",                 // 24 Label4
    u"循环发送使能开关，启用循环发送功能", // 25 CheckBox19
    u"主题风格",                           // 26 Label6
    u"通讯协议",                           // 27 Label7
    u"器件地址",                           // 28 Label8
    u"将上面的字符串转换成十六进制字节码", // 29 Button9
    u"解析格式",                           // 30 Label10
    u"读字节数",                           // 31 Label11
    u"窗口透明度,值越小越清爽",            // 32 Label1
    u"自动保存串口记录秒间隔",             // 33 Label3
    u"将下面的十六进制字节码转换成字符串", // 34 Button11
    u"清除【当前串口接收到的历史数据】",   // 35 Button10
    u"Switch To English Language",         // 36 CheckBox6
    u"十六进制格式接收附加字符解析",       // 37 CheckBox9
    u"当前串口接收数据直接存入文件",       // 38 Button13
    u"关闭文件",                           // 39 Button14
    u"创建桌面快捷方式",                   // 40 CheckBox1
    u"全屏显示所有数据",                   // 41 Button15
    u"发送操作",                           // 42 Button16
    u"放大图形 ZOOM OUT",                  // 43 Button18
    u"缩小图形 ZOOM IN",                   // 44 Button19
    u"设置图形 1 的颜色",                  // 45 ButtonColor1
    u"设置图形 2 的颜色",                  // 46 ButtonColor2
    u"将数据导出到EXCEL",                  // 47 Button20
    u"清除图表数据",                       // 48 Button21
    u"将图形保存为图片",                   // 49 Button22
    u"载入文件",                           // 50 Button23
    u"发送载入的文件流",                   // 51 Button24
    u"图形跟随向左滚动 ",                  // 52 CheckBox10
    u"图形叠加在一起",                     // 53 CheckBox11
    u"操作类型",                           // 54 Label18
    u"字符串解析兼容UNICODE编码 ",         // 55 CheckBox12
    u"字体设置",                           // 56 Button12
    u"串口数据区域的字体背景颜色",         // 57 Button17
    u"格式化十六进制数据",                 // 58 Button25
};

// Scans from row 0, so the first of two equal names would win. The comparison is exact and
// case-sensitive: "Button4" gives 3, "button4" gives -1. The result indexes both LangTable and
// DesignedCaptions, which therefore must keep the same row order.
int findRow(const QString& Name) {
    for (int i = 0; i < LangTableSize; ++i) {
        if (LangTable[i].Name == Name)
            return i;
    }
    return -1;
}

QString hashLine() {
    return QString(61, u'#');
}

} // namespace

// Only the exact text "CN" selects Caption1; every other value, an unknown code included, gives
// English. Control rows have an empty Caption1, so "Button4" gives "Get Ports" for "EN" but an
// empty string for "CN"; their Chinese text comes from GetDesignedCaption.
QString GetLangCaption(const QString& Name, const QString& Lang) {
    const int row = findRow(Name);
    if (row < 0)
        return {};
    return (Lang == u"CN" ? LangTable[row].Caption1 : LangTable[row].Caption2).toString();
}

// "Button4" is row 3 and becomes "MESSAGE_3". Language files on disk are keyed by this row number:
// inserting or moving a row makes existing files assign their texts to other controls, unless
// LangFilesVersion is raised so that DeleteOutdatedLanguageFiles drops them.
QString GetLangKey(const QString& Name) {
    const int row = findRow(Name);
    if (row < 0)
        return {};
    return QStringLiteral("MESSAGE_") + QString::number(row);
}

QString GetDesignedCaption(const QString& Name) {
    const int row = findRow(Name);
    if (row < 0)
        return {};
    return DesignedCaptions[row].toString();
}

TLangControls DesignedLangControls() {
    TLangControls controls;
    // Starts past the message rows, so the list has 59 - 3 = 56 entries and entry 0 is row 3,
    // "Button4".
    for (int i = LangFirstControlRow; i < LangTableSize; ++i)
        controls.append({LangTable[i].Name.toString(), DesignedCaptions[i].toString()});
    return controls;
}

// Works one way only: any Lang but "EN" returns with the captions untouched, so it cannot bring
// Chinese back. UpdateUiLaunguageCaptions does that itself from DesignedCaptions.
void ApplyBuiltInLanguage(const QString& Lang, TLangControls& controls) {
    if (Lang != u"EN")
        return;
    for (TLangControl& control : controls) {
        const int row = findRow(control.Name);
        if (row >= 0)
            control.Caption = LangTable[row].Caption2.toString();
    }
}

// One pass serves both directions: with an existing file the captions are overwritten from it,
// with a missing one they are the source and stay unchanged. The caller must therefore have put
// the wanted language into the captions before a file is created.
bool LoadLanguageFile(const QString& FileName, TLangControls& controls) {
    // Taken once, before the ini object is used, so that every control goes the same way and the
    // result tells the state on entry, even though the file is there afterwards.
    const bool existed = QFileInfo::exists(FileName);
    const QString section = QStringLiteral("LANGUAGE");
    TKvIniFile ini(FileName);
    for (TLangControl& control : controls) {
        // Message rows name no control, so they never get a key in the file.
        if (findRow(control.Name) < LangFirstControlRow)
            continue;
        const QString key = GetLangKey(control.Name);
        if (existed)
            control.Caption = ini.ReadString(section, key, control.Caption);
        else
            ini.WriteString(section, key, control.Caption);
    }
    ini.UpdateFile();
    return existed;
}

QString LangFileName(const QString& settingDir, const QString& Lang) {
    return QDir(settingDir)
        .filePath(Lang == u"EN" ? QStringLiteral("Lang_EN.ini") : QStringLiteral("Lang_CN.ini"));
}

// Order matters: the captions are reset if the file is missing, and only then is the file loaded
// or created. Take a switch from English to Chinese without Lang_CN.ini: Button4 shows "Get
// Ports", is set to "刷新设备", and that text is written under MESSAGE_3. Without the reset the
// English caption would end up in the Chinese file.
QString UpdateUiLaunguageCaptions(const QString& settingDir, const QString& Lang,
                                  TLangControls& controls) {
    const QString language = Lang == u"EN" ? QStringLiteral("EN") : QStringLiteral("CN");
    const QString fileName = LangFileName(settingDir, language);
    // A missing file is written from the language's own built-in captions,
    // never from the other language's captions that may be on screen.
    if (!QFileInfo::exists(fileName)) {
        if (language == u"EN") {
            ApplyBuiltInLanguage(language, controls);
        } else {
            // ApplyBuiltInLanguage has no Chinese branch, hence this loop. Caption1 would not do,
            // being empty for control rows; names outside the table give -1 and keep their
            // caption.
            for (TLangControl& control : controls)
                if (const int row = findRow(control.Name); row >= LangFirstControlRow)
                    control.Caption = DesignedCaptions[row].toString();
        }
    }
    // Existence is tested again inside; if the file was missing above, this call creates it from
    // the captions just set. The return value is ignored, as both outcomes leave the captions in
    // place.
    LoadLanguageFile(fileName, controls);
    return language;
}

// QFile::remove just returns false for a file that is not there, so a missing file is no error.
// The next UpdateUiLaunguageCaptions writes the file of its language anew from the built-in texts;
// edits made by hand in the old files are lost.
void DeleteLanguageFiles(const QString& settingDir) {
    QFile::remove(LangFileName(settingDir, QStringLiteral("CN")));
    QFile::remove(LangFileName(settingDir, QStringLiteral("EN")));
}

// With LangFilesVersion at 421, a stored 420 deletes both files and a stored 421 or higher keeps
// them. The check must come before the files are loaded: row-based keys from an older table could
// name other controls now.
bool DeleteOutdatedLanguageFiles(const QString& settingDir, int storedVersion) {
    if (storedVersion >= LangFilesVersion)
        return false;
    DeleteLanguageFiles(settingDir);
    // True means that the files were due for deletion; whether each removal succeeded is not
    // reported.
    return true;
}

// The returned lists fill TUiLanguageTexts by position, so their order must follow the field
// order. Neighbouring fields are often plain strings: two swapped texts still compile and simply
// show up in the wrong place.
TUiLanguageTexts UiLanguageTexts(const QString& Lang) {
    if (Lang == u"EN") {
        return {
            QStringLiteral("Kelvaro SerialPort Complex Terminal R2018a"),
            {QStringLiteral("Kelvaro Setting F1"), QStringLiteral("Advance")},
            QStringLiteral("Kelvaro "),
            QStringLiteral(" Graphic "),
            QStringLiteral(" Help "),
            {QStringLiteral("Custom Data F2 "), QStringLiteral("Normal Send"),
             QStringLiteral(" Protocol "), QStringLiteral(" Graphic ")},
            {QStringLiteral("Send"), QStringLiteral(" X"), QStringLiteral("Data You Want To Send"),
             QStringLiteral("Comments")},
            QStringLiteral("Hot Key ESC、F1、F2"),
        };
    }
    return {
        QStringLiteral("KELVARO Kelvaro串口终端"),
        {QStringLiteral("Kelvaro 串口设置 F1"), QStringLiteral("高级")},
        QStringLiteral("Kelvaro 串口终端 "),
        QStringLiteral(" 图形 "),
        QStringLiteral(" 帮助 "),
        {QStringLiteral("Kelvaro数据发送"), QStringLiteral("自定义发送 "),
         QStringLiteral("协议转换 "), QStringLiteral("图形 ")},
        {QStringLiteral("发送"), QStringLiteral("选"), QStringLiteral("待发送的单条数据记录"),
         QStringLiteral("备注")},
        QStringLiteral("请按功能键 ESC、F1、F2"),
    };
}

QStringList StartupBannerLines(const QString& Lang) {
    const QString email = KvSupportEmail();
    if (Lang == u"EN") {
        return {hashLine(),
                QStringLiteral("Kelvaro Serial Port Tool"),
                QStringLiteral("Version :4.21"),
                QStringLiteral("E  Mail :") + email +
                    QStringLiteral(" //BUG Report、Help And Support"),
                QStringLiteral("操作说明:功能按键 F1,F2,ESC"),
                hashLine()};
    }
    // The Chinese lines all start with a space, so the border gets one too and is 62 characters
    // wide instead of 61.
    const QString border = u' ' + hashLine();
    return {border,
            QStringLiteral(" KELVARO Kelvaro串口终端"),
            QStringLiteral(" Version :4.21"),
            QStringLiteral(" E  Mail :") + email + QStringLiteral(" //问题报告"),
            QStringLiteral(" 操作说明:功能按键 F1,F2,ESC"),
            border};
}

// Differs from the start-up banner: the English form has five lines, without the one on function
// keys, and the Chinese form has no leading spaces, so the plain 61-character border fits.
QStringList PortBannerLines(const QString& UILanguage) {
    const QString email = KvSupportEmail();
    if (UILanguage == u"EN") {
        return {
            hashLine(), QStringLiteral("Kelvaro Serial Port Tool"), QStringLiteral("Version :4.21"),
            QStringLiteral("E  Mail :") + email + QStringLiteral(" //BUG Report、Help And Support"),
            hashLine()};
    }
    return {hashLine(),
            QStringLiteral("KELVARO Kelvaro串口终端"),
            QStringLiteral("Version :4.21"),
            QStringLiteral("E  Mail :") + email + QStringLiteral(" //BUG报告、定制功能"),
            QStringLiteral("操作说明:功能按键 F1,F2,ESC"),
            hashLine()};
}

QString KvSupportEmail() {
    return QStringLiteral(KELVARO_SUPPORT_EMAIL);
}

QString KvProbeUrl() {
    return QStringLiteral(KELVARO_PROBE_URL);
}

QString KvWebsite() {
    return QStringLiteral(KELVARO_WEBSITE);
}

// Language and territory must both match: zh_CN gives "CN", while zh_TW, zh_HK and every other
// language give "EN".
QString UILanguageForLocale(const QLocale& locale) {
    const bool mainlandChinese =
        locale.language() == QLocale::Chinese && locale.territory() == QLocale::China;
    return mainlandChinese ? QStringLiteral("CN") : QStringLiteral("EN");
}

// Asks QLocale::system() rather than a default-constructed QLocale, which would follow
// QLocale::setDefault().
QString SystemUILanguage() {
    return UILanguageForLocale(QLocale::system());
}
