/*
 * Builds and runs the main window: a left settings panel, a central stack of pages with its tab
 * strip, a right panel of sending and chart tools, and a status bar. The constructor creates the
 * widgets and connects the handlers; FormCreate must come after it, as it fills the lists,
 * prepares the data folders, creates the helper objects, loads the configuration and sets the
 * language. A page's object name is its tab caption and, for a port, the key to its device list
 * entry and port object. SyncTabSetPage turns a tab index into the matching page, device choice
 * and right-hand tools. FormClose runs the saves once at the end.
 */
#include "shell/KvSplitViewForm.h"

#include "automation_ui/KvAutomationUi.h"

#include "devices/KvLineControlPanel.h"
#include "devices/KvNetRetry.h"
#include "devices/KvReopen.h"
#include "formats/KvDataDir.h"
#include "formats/KvIni.h"
#include "formats/KvSaveFile.h"
#include "logview/KvMessage.h"
#include "platform/KvDeviceNotify.h"
#include "platform/KvHidController.h"
#include "port/KvComPortObj.h"
#include "sendtools/KvCommandInput.h"
#include "sendtools/KvSendBox.h"
#include "shell/KvColourCommand.h"
#include "shell/KvDesktopLink.h"
#include "shell/KvExtraCaptions.h"
#include "shell/KvFindBar.h"
#include "shell/KvHighlightCommand.h"
#include "shell/KvLang.h"
#include "shell/KvLogMenu.h"
#include "shell/KvMergedCommand.h"
#include "shell/KvPaneArea.h"
#include "shell/KvPanelFit.h"
#include "shell/KvStyles.h"
#include "shell/KvTimeOptions.h"
#include "shell/KvViewLimit.h"
#include "shell/KvWorkspaceCommand.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QWindow>

// Chooses the name of the desktop link that FormClose makes: false gives the "64" name, true the
// "32" one.
bool KvBridgeProgram = false;

namespace {
const char* const kAppTitle = "KELVARO Kelvaro串口终端";

// The object name given here and in the helpers below is more than a label: ShownLangControls and
// ShowLangControls find a control by it to read or set its caption. A renamed control no longer
// follows the language, and of two controls with one name findChild returns a single one.
QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

QCheckBox* MakeCheck(QWidget* parent, const char* name, const QString& caption) {
    auto* c = new QCheckBox(caption, parent);
    c->setObjectName(QLatin1String(name));
    return c;
}

QComboBox* MakeCombo(QWidget* parent, const char* name) {
    auto* c = new QComboBox(parent);
    c->setObjectName(QLatin1String(name));
    return c;
}

// The range must be set before the value. A new QSpinBox accepts 0 to 99, so a start value of 1000
// set first would be cut to 99 and stay there after the range is widened.
QSpinBox* MakeSpin(QWidget* parent, const char* name, int lo, int hi, int value) {
    auto* s = new QSpinBox(parent);
    s->setObjectName(QLatin1String(name));
    s->setRange(lo, hi);
    s->setValue(value);
    return s;
}
} // namespace

TKvSplitView::TKvSplitView(QWidget* parent) : QWidget(parent) {
    setFixedWidth(FOpenedWidth);
}

// Passing true hands the width over to a splitter, passing false takes it back. If the panel is
// closed at that moment nothing is fixed yet; the next Open does it with the remembered width.
void TKvSplitView::SetResizable(bool on) {
    FResizable = on;
    if (on) {
        // Its splitter sets the width; it may be dragged down to nothing.
        setMinimumWidth(0);
        // setFixedWidth set both the least and the greatest width, so both have to be lifted. With
        // the maximum left in place the splitter could make the panel narrower but not wider.
        setMaximumWidth(QWIDGETSIZE_MAX);
    } else if (FOpened) {
        setFixedWidth(FOpenedWidth);
    }
}

// Remembers the width for the next opening and applies it at once to an open panel of fixed width.
// On a resizable panel nothing moves on screen, so the caller has to pass the width on to the
// splitter, as SV_ROpened does.
void TKvSplitView::SetOpenedWidth(int w) {
    FOpenedWidth = w;
    if (FOpened && !FResizable)
        setFixedWidth(w);
}

// Does nothing when already open, so OnOpened runs once per real change. The callback comes after
// show(), when the splitter counts the panel as visible and can give it a size.
void TKvSplitView::Open() {
    if (FOpened)
        return;
    FOpened = true;
    if (!FResizable)
        setFixedWidth(FOpenedWidth);
    show();
    if (OnOpened)
        OnOpened();
}

// The counterpart of Open: a second call is ignored, and OnClosed runs after the panel is hidden.
// FOpenedWidth is kept, so that the panel can return as wide as it was.
void TKvSplitView::Close() {
    if (!FOpened)
        return;
    FOpened = false;
    hide();
    if (OnClosed)
        OnClosed();
}

// The order matters. The three Build calls create Panel1, SV_L and SV_R before the splitter and
// the row take them in, the log look is applied once Memo1 exists, and the captions are set when
// the controls can be found by name. The handlers are connected last, so start values set while
// building run none of them; FormCreate calls those it needs by hand.
TSplitViewForm::TSplitViewForm(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("SplitViewForm"));
    setWindowTitle(QString::fromUtf8(kAppTitle));
    UrlProbeAddress = KvProbeUrl();
    auto* central = new QWidget(this);
    auto* row = new QHBoxLayout(central);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    setCentralWidget(central);
    BuildLeftPanel();
    BuildCentre();
    ApplyLogLook(QStringLiteral("新宋体"), 14);
    BuildRightPanel();
    Splitter1 = new QSplitter(Qt::Horizontal, central);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->addWidget(Panel1);
    Splitter1->addWidget(SV_R);
    // The log area takes the extra width when the window grows and the right panel keeps its own.
    // Neither side can be folded away by the handle; closing the right panel is left to SV_R.
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    Splitter1->setChildrenCollapsible(false);
    SV_R->SetResizable(true);
    row->addWidget(SV_L);
    row->addWidget(Splitter1, 1);
    BuildStatusBar();
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(10000);
    // The height is that of the panels plus the status bar: with a status bar hint of 22 the
    // window starts at 1265 by 656. FitToScreen cuts this down on a smaller screen.
    resize(1265, 634 + StatusBar1->sizeHint().height());
    ShowLangControls(DesignedLangControls());
    ConnectHandlers();
}

TSplitViewForm::~TSplitViewForm() {
    // The application outlives the window, so the filter goes first: events sent during the
    // teardown then no longer pass through this object. The port objects are deleted here in the
    // body, while the child widgets, log views among them, still exist; Qt deletes the children
    // after it.
    qApp->removeEventFilter(this);
    // Shut-down normally emptied the registry; this only guards a window
    // destroyed without closing.
    for (TKvPortEntry& e : FKvComPortList)
        delete e.Obj;
    FKvComPortList.clear();
}

// Fills Notebook1 with two pages, and their order is fixed: UpdateUiLaunguage names them by index,
// 0 for the port settings and 1 for the advanced page.
void TSplitViewForm::BuildLeftPanel() {
    SV_L = new TKvSplitView(this);
    SV_L->setObjectName(QStringLiteral("SV_L"));
    auto* col = new QVBoxLayout(SV_L);
    col->setContentsMargins(2, 2, 2, 2);
    Notebook1 = new QStackedWidget(SV_L);
    Notebook1->setObjectName(QStringLiteral("Notebook1"));
    TabSet1 = new QTabBar(SV_L);
    TabSet1->setObjectName(QStringLiteral("TabSet1"));
    TabSet1->setShape(QTabBar::RoundedSouth);
    col->addWidget(Notebook1, 1);
    col->addWidget(TabSet1);

    // Page 0: port settings.
    auto* page0 = new QWidget;
    page0->setObjectName(QStringLiteral("端口设置"));
    auto* p0 = new QVBoxLayout(page0);
    GroupBox1 = new QGroupBox(page0);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    auto* form = new QFormLayout(GroupBox1);
    ComboBoxEx1 = MakeCombo(GroupBox1, "ComboBoxEx1");
    ComboBoxEx1->setIconSize(QSize(20, 20));
    form->addRow(ComboBoxEx1);
    Button4 = MakeButton(GroupBox1, "Button4", QStringLiteral("刷新设备"));
    Button2 = MakeButton(GroupBox1, "Button2", QStringLiteral("打开串口"));
    // The open button names the device: it gets a row of its own.
    auto* refresh = new QHBoxLayout;
    refresh->addWidget(Button4, 1);
    BuildNetworkPorts(GroupBox1, refresh);
    form->addRow(refresh);
    form->addRow(Button2);
    auto label = [&](const char* name, const QString& text) {
        auto* l = new QLabel(text, GroupBox1);
        l->setObjectName(QLatin1String(name));
        return l;
    };
    ComboBox1 = MakeCombo(GroupBox1, "ComboBox1");
    ComboBox1->setToolTip(QStringLiteral("选择 Custom 可以自定义波特率"));
    ComboBox2 = MakeCombo(GroupBox1, "ComboBox2");
    ComboBox3 = MakeCombo(GroupBox1, "ComboBox3");
    ComboBox4 = MakeCombo(GroupBox1, "ComboBox4");
    ComboBox5 = MakeCombo(GroupBox1, "ComboBox5");
    ComboBox6 = MakeCombo(GroupBox1, "ComboBox6");
    ComboBox7 = MakeCombo(GroupBox1, "ComboBox7");
    Label2 = label("Label2", QString());
    Label12 = label("Label12", QString());
    Label9 = label("Label9", QString());
    Label5 = label("Label5", QString());
    Label15 = label("Label15", QString());
    Label13 = label("Label13", QString());
    Label10 = label("Label10", QStringLiteral("接收格式"));
    form->addRow(Label2, ComboBox1);
    form->addRow(Label12, ComboBox2);
    form->addRow(Label9, ComboBox3);
    form->addRow(Label5, ComboBox4);
    form->addRow(Label15, ComboBox5);
    form->addRow(Label13, ComboBox6);
    form->addRow(Label10, ComboBox7);
    Button10 = MakeButton(GroupBox1, "Button10", QStringLiteral("清除接收数据"));
    form->addRow(Button10);
    // Edit5 and UpDown1 are two names for one spin box, and so are Edit22 and UpDown3 below. A
    // change made through one pointer is seen through the other, and a handler should be connected
    // to one of them alone.
    Edit5 = UpDown1 = MakeSpin(GroupBox1, "Edit5", 1, 360000, 1000);
    Edit22 = UpDown3 = MakeSpin(GroupBox1, "Edit22", 0, 360000, 1);
    Edit22->setToolTip(QStringLiteral("0 For Loop Always"));
    CheckBox19 = MakeCheck(GroupBox1, "CheckBox19", QStringLiteral("循环发送"));
    Label4 = label("Label4", QString());
    Label14 = label("Label14", QString());
    form->addRow(Label4, Edit5);
    form->addRow(Label14, Edit22);
    form->addRow(CheckBox19);
    Button12 = MakeButton(GroupBox1, "Button12", QStringLiteral("字体设置"));
    Button17 = MakeButton(GroupBox1, "Button17", QStringLiteral("串口数据区域的字体背景颜色"));
    form->addRow(Button12);
    form->addRow(Button17);
    Button23 = MakeButton(GroupBox1, "Button23", QStringLiteral("加载文件"));
    Button24 = MakeButton(GroupBox1, "Button24", QStringLiteral("发送文件"));
    auto* files = new QHBoxLayout;
    files->addWidget(Button23);
    files->addWidget(Button24);
    form->addRow(files);
    Button13 = MakeButton(GroupBox1, "Button13", QStringLiteral("当前串口接收数据直接存入文件"));
    Button14 = MakeButton(GroupBox1, "Button14", QStringLiteral("关闭文件"));
    form->addRow(Button13);
    form->addRow(Button14);
    p0->addWidget(GroupBox1);
    p0->addStretch(1);
    Notebook1->addWidget(page0);

    // Page 1: advanced settings.
    // The advanced page scrolls rather than setting the window's least height.
    auto* page1Scroll = new QScrollArea;
    // The notebook's page is the scroll area, not the widget inside it, so the scroll area carries
    // the name that becomes the tab's caption. The inner widget has a name of its own, which the
    // language change leaves alone.
    page1Scroll->setObjectName(QStringLiteral("高级设置"));
    page1Scroll->setWidgetResizable(true);
    page1Scroll->setFrameShape(QFrame::NoFrame);
    // There is no sideways scrolling, so the panel itself has to be wide enough for the captions.
    // UpdateUiLaunguage sees to that by measuring with KvPanelWidth after each change of language.
    page1Scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page1 = new QWidget;
    page1->setObjectName(QStringLiteral("AdvancedPage"));
    auto* p1 = new QVBoxLayout(page1);
    cbxVclStyles = MakeCombo(page1, "cbxVclStyles");
    cbxVclStyles->setMaxVisibleItems(18);
    Label6 = new QLabel(page1);
    Label6->setObjectName(QStringLiteral("Label6"));
    Label1 = new QLabel(page1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label3 = new QLabel(page1);
    Label3->setObjectName(QStringLiteral("Label3"));
    p1->addWidget(Label6);
    p1->addWidget(cbxVclStyles);
    CheckBox7 = MakeCheck(page1, "CheckBox7", QStringLiteral("窗口透明"));
    // Ticked before any handler is connected, so this has no effect on the window yet. FormCreate
    // calls CheckBox7Click to apply the state, after the configuration has been loaded.
    CheckBox7->setChecked(true);
    Edit2 = UpDown2 = MakeSpin(page1, "Edit2", 1, 255, 238);
    p1->addWidget(CheckBox7);
    auto* alpha = new QHBoxLayout;
    alpha->addWidget(Label1);
    alpha->addWidget(Edit2);
    p1->addLayout(alpha);
    CheckBox8 = MakeCheck(page1, "CheckBox8", QStringLiteral("自动保存串口数据记录到本地文件"));
    // Edit3 and UpDown5 are the same spin box; its change handler is connected through UpDown5.
    // The value is in seconds, as the tool tip says, and cannot go below 5.
    Edit3 = UpDown5 = MakeSpin(page1, "Edit3", 5, 32766, 10);
    Edit3->setToolTip(QStringLiteral("单位秒"));
    p1->addWidget(CheckBox8);
    auto* save = new QHBoxLayout;
    save->addWidget(Label3);
    save->addWidget(Edit3);
    p1->addLayout(save);
    Button6 = MakeButton(page1, "Button6", QStringLiteral("打开数据目录"));
    Button5 = MakeButton(page1, "Button5", QStringLiteral("清除串口缓冲"));
    p1->addWidget(Button6);
    p1->addWidget(Button5);
    CheckBox2 = MakeCheck(page1, "CheckBox2", QStringLiteral("窗口置顶"));
    CheckBox25 = MakeCheck(page1, "CheckBox25", QStringLiteral("发送和接收记录前面显示时间信息"));
    CheckBox3 = MakeCheck(page1, "CheckBox3", QStringLiteral("发送和接收记录前面显示年月日期"));
    CheckBox4 = MakeCheck(page1, "CheckBox4", QStringLiteral("数据记录前面显示行号"));
    CheckBox5 = MakeCheck(page1, "CheckBox5", QStringLiteral("显示串口正在发送的数据"));
    CheckBox5->setChecked(true);
    CheckBox9 = MakeCheck(page1, "CheckBox9", QStringLiteral("十六进制格式接收附加字符解析"));
    CheckBox9->setChecked(true);
    ComboBox8 = MakeCombo(page1, "ComboBox8");
    ComboBox8->addItems({QStringLiteral("Hexadecimal 16Bytes Align"),
                         QStringLiteral("Hexadecimal 32Bytes Align"), QStringLiteral("None")});
    ComboBox8->setCurrentIndex(0);
    CheckBox6 = MakeCheck(page1, "CheckBox6", QStringLiteral("English"));
    CheckBox1 = MakeCheck(page1, "CheckBox1", QStringLiteral("创建桌面快捷方式"));
    CheckBox1->setChecked(true);
    CheckBox12 = MakeCheck(page1, "CheckBox12", QStringLiteral("字符串解析兼容UNICODE编码 "));
    CheckBox12->setToolTip(QStringLiteral("勾上，支持中文等多国语言的接收"));
    TimeOptions = new TKvTimeOptions(page1);
    ViewLimit = new TKvViewLimit(page1);
    // The order of this list is the order from top to bottom on the page. TimeOptions and
    // ViewLimit are whole groups of controls placed among the check boxes.
    for (QWidget* w : std::initializer_list<QWidget*>{CheckBox2, CheckBox25, TimeOptions, ViewLimit,
                                                      CheckBox3, CheckBox4, CheckBox5, CheckBox9,
                                                      ComboBox8, CheckBox6, CheckBox1, CheckBox12})
        p1->addWidget(w);
    BuildLineControl(page1, p1);
    p1->addStretch(1);
    page1Scroll->setWidget(page1);
    Notebook1->addWidget(page1Scroll);
}

// Creates the three fixed pages of Notebook2: the main log, the chart and the help. The chart and
// help pages must stay the last two, because other methods find them by counting from the end.
void TSplitViewForm::BuildCentre() {
    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    auto* col = new QVBoxLayout(Panel1);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    Notebook2 = new QStackedWidget(Panel1);
    Notebook2->setObjectName(QStringLiteral("Notebook2"));
    TabSet2 = new QTabBar(Panel1);
    TabSet2->setObjectName(QStringLiteral("TabSet2"));
    TabSet2->setShape(QTabBar::RoundedSouth);
    TabSet2->setToolTip(QStringLiteral("点击右键可以关闭当前串口"));
    // Lets eventFilter see mouse presses on the strip, so that a button other than the left one
    // goes to TabSet2MouseDown and does not select a tab.
    TabSet2->installEventFilter(this);
    col->addWidget(Notebook2, 1);
    col->addWidget(TabSet2);

    Memo1 = new TKvLogView;
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setFrameShape(QFrame::NoFrame);
    auto* mainPage = new QWidget;
    // The page's name is also its tab's caption, and PageIndexByName looks pages up by it. It
    // stays the default while the main log belongs to no port.
    mainPage->setObjectName(DefaultMainPageName());
    auto* l0 = new QVBoxLayout(mainPage);
    l0->setContentsMargins(0, 0, 0, 0);
    l0->addWidget(Memo1);
    Notebook2->addWidget(mainPage);

    auto* chartPage = new QWidget;
    chartPage->setObjectName(QStringLiteral("波形显示"));
    BuildChartPage(chartPage);
    Notebook2->addWidget(chartPage);

    WQuorvin = new QTextBrowser;
    WQuorvin->setObjectName(QStringLiteral("WQuorvin"));
    WQuorvin->setOpenExternalLinks(true);
    auto* helpPage = new QWidget;
    helpPage->setObjectName(QStringLiteral("帮助"));
    auto* l2 = new QVBoxLayout(helpPage);
    l2->setContentsMargins(0, 0, 0, 0);
    l2->addWidget(WQuorvin);
    Notebook2->addWidget(helpPage);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    CloseTheDevice1 = PopupMenu1->addAction(QStringLiteral("Close Current Device"));
    CloseTheDevice1->setObjectName(QStringLiteral("CloseTheDevice1"));
    BuildCommandInput();
}

// Fills Notebook3 with four pages. UpdateUiLaunguage names them by index, and SyncTabSetPage shows
// the first for a port and the last for the chart, so the block-send page has to stay first and
// the chart tools last.
void TSplitViewForm::BuildRightPanel() {
    SV_R = new TKvSplitView(this);
    SV_R->setObjectName(QStringLiteral("SV_R"));
    auto* col = new QVBoxLayout(SV_R);
    col->setContentsMargins(2, 2, 2, 2);
    Notebook3 = new QStackedWidget(SV_R);
    Notebook3->setObjectName(QStringLiteral("Notebook3"));
    TabSet3 = new QTabBar(SV_R);
    TabSet3->setObjectName(QStringLiteral("TabSet3"));
    TabSet3->setShape(QTabBar::RoundedSouth);
    col->addWidget(Notebook3, 1);
    col->addWidget(TabSet3);

    // Page 0: block send.
    auto* page0 = new QWidget;
    page0->setObjectName(QStringLiteral("多字符发送"));
    auto* p0 = new QVBoxLayout(page0);
    Memo3 = new QPlainTextEdit(page0);
    Memo3->setObjectName(QStringLiteral("Memo3"));
    Button9 = MakeButton(page0, "Button9", QStringLiteral("字符转十六进制"));
    Button11 = MakeButton(page0, "Button11", QStringLiteral("十六进制转字符"));
    Memo2 = new TKvSendBox(page0);
    Memo2->setObjectName(QStringLiteral("Memo2"));
    Button25 = MakeButton(page0, "Button25", QStringLiteral("格式化十六进制"));
    Panel2 = new QWidget(page0);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    auto* send = new QHBoxLayout(Panel2);
    send->setContentsMargins(0, 0, 0, 0);
    Button7 = MakeButton(Panel2, "Button7", QStringLiteral("清除"));
    Button8 = MakeButton(Panel2, "Button8", QStringLiteral("发送"));
    send->addWidget(Button7);
    send->addWidget(Button8, 1);
    p0->addWidget(Memo3);
    p0->addWidget(Button9);
    p0->addWidget(Button11);
    p0->addWidget(Memo2, 1);
    p0->addWidget(Button25);
    p0->addWidget(Panel2);
    Notebook3->addWidget(page0);

    // Page 1: message grid.
    auto* page1 = new QWidget;
    page1->setObjectName(QStringLiteral("单条发送"));
    auto* p1 = new QVBoxLayout(page1);
    // Of the 1000 rows, FormCreate numbers 1 to 999 and leaves row 0 without a number. Column 2
    // holds the text to send; Splitter1Moved sets its width.
    StringGrid1 = new QTableWidget(1000, 4, page1);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    StringGrid1->verticalHeader()->hide();
    StringGrid1->horizontalHeader()->setStretchLastSection(true);
    Panel4 = new QWidget(page1);
    Panel4->setObjectName(QStringLiteral("Panel4"));
    auto* loop = new QHBoxLayout(Panel4);
    loop->setContentsMargins(0, 0, 0, 0);
    Button1 = MakeButton(Panel4, "Button1", QStringLiteral("循环发送"));
    Button3 = MakeButton(Panel4, "Button3", QStringLiteral("停止"));
    loop->addWidget(Button1, 1);
    loop->addWidget(Button3);
    p1->addWidget(StringGrid1, 1);
    p1->addWidget(Panel4);
    Notebook3->addWidget(page1);

    // Page 2: protocol conversion (I2C).
    auto* page2 = new QWidget;
    page2->setObjectName(QStringLiteral("协议转换"));
    auto* p2 = new QFormLayout(page2);
    Label7 = new QLabel(QStringLiteral("I2C"), page2);
    Label7->setObjectName(QStringLiteral("Label7"));
    ComboBox9 = MakeCombo(page2, "ComboBox9");
    ComboBox10 = MakeCombo(page2, "ComboBox10");
    ComboBox11 = MakeCombo(page2, "ComboBox11");
    ComboBox12 = MakeCombo(page2, "ComboBox12");
    // The user may type a value that is not in the list into these three. ComboBox9 stays a plain
    // choice.
    for (QComboBox* c : {ComboBox10, ComboBox11, ComboBox12})
        c->setEditable(true);
    auto plabel = [&](const char* name) {
        auto* l = new QLabel(page2);
        l->setObjectName(QLatin1String(name));
        return l;
    };
    Label8 = plabel("Label8");
    Label11 = plabel("Label11");
    Label18 = plabel("Label18");
    p2->addRow(Label7, ComboBox9);
    p2->addRow(Label8, ComboBox10);
    p2->addRow(Label11, ComboBox11);
    p2->addRow(Label18, ComboBox12);
    Memo5 = new QPlainTextEdit(page2);
    Memo5->setObjectName(QStringLiteral("Memo5"));
    Button16 = MakeButton(page2, "Button16", QStringLiteral("执行"));
    p2->addRow(Memo5);
    p2->addRow(Button16);
    Notebook3->addWidget(page2);

    // Page 3: chart tools.
    auto* page3 = new QWidget;
    page3->setObjectName(QStringLiteral("波形工具"));
    auto* p3 = new QVBoxLayout(page3);
    GroupBox10 = new QGroupBox(page3);
    GroupBox10->setObjectName(QStringLiteral("GroupBox10"));
    auto* g = new QVBoxLayout(GroupBox10);
    Panel15 = new QWidget(GroupBox10);
    Panel15->setObjectName(QStringLiteral("Panel15"));
    g->addWidget(Panel15);
    Button15 = MakeButton(GroupBox10, "Button15", QStringLiteral("放大"));
    Button21 = MakeButton(GroupBox10, "Button21", QStringLiteral("缩小"));
    Button18 = MakeButton(GroupBox10, "Button18", QStringLiteral("显示全部"));
    Button19 = MakeButton(GroupBox10, "Button19", QStringLiteral("清除波形"));
    Button20 = MakeButton(GroupBox10, "Button20", QStringLiteral("导出数据"));
    Button22 = MakeButton(GroupBox10, "Button22", QStringLiteral("保存图片"));
    ButtonColor1 = MakeButton(GroupBox10, "ButtonColor1", QStringLiteral("波形颜色"));
    ButtonColor2 = MakeButton(GroupBox10, "ButtonColor2", QStringLiteral("背景颜色"));
    CheckBox10 = MakeCheck(GroupBox10, "CheckBox10", QStringLiteral("图形跟随向左滚动 "));
    CheckBox10->setChecked(true);
    CheckBox11 = MakeCheck(GroupBox10, "CheckBox11", QStringLiteral("十字光标"));
    for (QWidget* w :
         std::initializer_list<QWidget*>{Button15, Button21, Button18, Button19, Button20, Button22,
                                         ButtonColor1, ButtonColor2, CheckBox10, CheckBox11})
        g->addWidget(w);
    BuildPlotControls(GroupBox10, g);
    p3->addWidget(GroupBox10);
    p3->addStretch(1);
    Notebook3->addWidget(page3);
}

// Makes the three status fields. The third takes the remaining width, and its right-click menu is
// the system menu that BuildSystemMenu creates, opened by the handler in ConnectHandlers.
void TSplitViewForm::BuildStatusBar() {
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    setStatusBar(StatusBar1);
    for (int k = 0; k < 3; ++k) {
        StatusPanel[k] = new QLabel(StatusBar1);
        StatusPanel[k]->setObjectName(QStringLiteral("StatusPanel%1").arg(k));
        StatusBar1->addWidget(StatusPanel[k], k == 2 ? 1 : 0);
    }
    // Growing counters and the send queue never widen the window past the screen.
    StatusPanel[2]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    StatusPanel[0]->setText(QStringLiteral("请按功能键 ESC、F1、F2"));
    StatusBar1->setContextMenuPolicy(Qt::CustomContextMenu);
}

QString TSplitViewForm::DefaultMainPageName() const {
    return UiLanguageTexts(UILanguage).Notebook2Page0;
}

// Starts from the designed captions and overwrites each with the text now on screen. An entry
// whose control is not found, or is neither a button, a label nor a group box, keeps its designed
// caption. Check boxes are covered by the button case, since QCheckBox is a QAbstractButton.
TLangControls TSplitViewForm::ShownLangControls() const {
    TLangControls controls = DesignedLangControls();
    for (TLangControl& c : controls) {
        QObject* o = findChild<QObject*>(c.Name);
        if (auto* b = qobject_cast<QAbstractButton*>(o))
            c.Caption = b->text();
        else if (auto* l = qobject_cast<QLabel*>(o))
            c.Caption = l->text();
        else if (auto* g = qobject_cast<QGroupBox*>(o))
            c.Caption = g->title();
    }
    return controls;
}

// Puts the captions back on the controls by object name, with the same three cases as
// ShownLangControls. Entries without a matching control are passed over, so the list may name more
// than the window has.
void TSplitViewForm::ShowLangControls(const TLangControls& controls) {
    for (const TLangControl& c : controls) {
        QObject* o = findChild<QObject*>(c.Name);
        if (auto* b = qobject_cast<QAbstractButton*>(o))
            b->setText(c.Caption);
        else if (auto* l = qobject_cast<QLabel*>(o))
            l->setText(c.Caption);
        else if (auto* g = qobject_cast<QGroupBox*>(o))
            g->setTitle(c.Caption);
    }
}

// Changes the window to `lang`. The steps depend on each other: captions are collected, replaced
// from the language file and put back, then the pages get their names, and after that
// CopyPageNames can hand those names to the tabs. The panel widths come last because they are
// measured from the new captions.
void TSplitViewForm::UpdateUiLaunguage(const QString& lang) {
    // A file that is missing is written from the captions shown now, and a
    // key missing from a file keeps the caption shown.
    TLangControls controls = ShownLangControls();
    // Any value but exactly "EN" counts as Chinese, so UILanguage holds one of two values from
    // here on.
    UILanguage = lang == QLatin1String("EN") ? lang : QStringLiteral("CN");
    try {
        UpdateUiLaunguageCaptions(KelvaroCfgDir + QStringLiteral("Setting/"), UILanguage, controls);
    } catch (const EKvIniError& e) {
        // The captions in hand still apply; the user hears of the file once.
        if (!FLangWriteReported) {
            // While FormCreate runs, the message waits in FStartupNotes and is printed below the
            // banner. Later it appears as a message box.
            if (FStarting)
                FStartupNotes << e.message();
            else
                KvShowInformation(windowTitle(), e.message());
        }
        FLangWriteReported = true;
    }
    // Runs after a failure too. The captions gathered before the attempt are then still in
    // `controls`, so the controls keep readable texts.
    ShowLangControls(controls);
    TKvExtraLanguage::Instance()->SetLanguage(UILanguage);
    const TUiLanguageTexts t = UiLanguageTexts(UILanguage);
    // The title alone: the platform adds the display name to titles that do
    // not end with it.
    QGuiApplication::setApplicationDisplayName(t.Title);
    setWindowTitle(t.Title);
    // Renaming the pages does not change the tabs by itself; the CopyPageNames calls further down
    // pass the new names on.
    for (int k = 0; k < 2; ++k)
        Notebook1->widget(k)->setObjectName(t.Notebook1Pages[size_t(k)]);
    for (int k = 0; k < 4; ++k)
        Notebook3->widget(k)->setObjectName(t.Notebook3Pages[size_t(k)]);
    if (!FMainLogUser)
        Notebook2->widget(0)->setObjectName(t.Notebook2Page0);
    // Counted from the end, because port pages and the merged page may stand between the main page
    // and these two. With 5 pages these are index 3 for the chart and 4 for the help.
    Notebook2->widget(Notebook2->count() - 2)->setObjectName(t.Notebook2SecondLastPage);
    Notebook2->widget(Notebook2->count() - 1)->setObjectName(t.Notebook2LastPage);
    QStringList headers;
    for (const QString& h : t.StringGrid1Header)
        headers << h;
    StringGrid1->setHorizontalHeaderLabels(headers);
    StatusPanel[0]->setText(t.StatusBar1Panel0);
    ApplyExtraLanguage();
    if (UILanguage == QLatin1String("EN"))
        UpdateUiFont();
    // A change of language shows the first page of each notebook.
    for (auto [notebook, tabSet] : {std::pair{Notebook1, TabSet1}, std::pair{Notebook2, TabSet2},
                                    std::pair{Notebook3, TabSet3}}) {
        CopyPageNames(notebook, tabSet);
        {
            // The signal is blocked and SyncTabSetPage called directly, so that the page is shown
            // exactly once in either case. A strip already at tab 0 would send no signal, and one
            // at another tab would send it in addition to the call.
            const QSignalBlocker block(tabSet);
            tabSet->setCurrentIndex(0);
        }
        SyncTabSetPage(tabSet, 0);
    }
    PlotUpdateCaptions();
    // This language's captions may need more room than the last one's: the
    // left panel grows to show them whole, the right one (which the splitter
    // sizes) cannot be made narrower than its tabs, whatever their font.
    for (QTabBar* tabs : {TabSet1, TabSet3}) {
        tabs->setUsesScrollButtons(false);
        tabs->setElideMode(Qt::ElideNone);
    }
    KvScrollInsteadOfSqueeze(Notebook1);
    // The left panel grows but does not shrink here: if it is 360 wide and the new captions need
    // 340, it stays at 360. The 4 equals the two side margins of 2 given to the panel's column,
    // and 320 is the least width.
    SV_L->SetOpenedWidth(std::max(SV_L->OpenedWidth(), KvPanelWidth(Notebook1, TabSet1, 4, 320)));
    const int right = KvPanelWidth(Notebook3, TabSet3, 4, 320);
    // The right panel is resizable, so SetOpenedWidth alone would leave it as it is on screen.
    // SV_ROpened passes the new width to the splitter; a closed panel gets it on its next opening.
    if (SV_R->OpenedWidth() < right) {
        SV_R->SetOpenedWidth(right);
        if (SV_R->Opened())
            SV_ROpened();
    }
}

void TSplitViewForm::PrintStartupBanner(const QString& lang) {
    for (const QString& line : StartupBannerLines(lang))
        AppendMainLog(line);
}

// The same kind of banner as at start-up, but written through the port object into that port's log
// and in the language now shown.
void TSplitViewForm::PrintPortBanner(TKvComPortObj* obj) {
    for (const QString& line : PortBannerLines(UILanguage))
        obj->Log(line);
}

// Connects the controls to the methods. The choice of signal matters: `activated` and `clicked`
// come from the user alone, so code may set those controls without running the handler, while
// `toggled` and `valueChanged` come from code as well unless the signals are blocked.
void TSplitViewForm::ConnectHandlers() {
    ConnectSendHandlers();
    ConnectChartHandlers();
    ConnectI2CHandlers();
    SV_L->OnClosed = [this] { SV_LClosed(); };
    SV_R->OnClosed = [this] { SV_RClosed(); };
    SV_R->OnOpened = [this] { SV_ROpened(); };
    // QSplitter sends this when the handle is moved, not when setSizes is called. SV_ROpened
    // therefore has to call Splitter1Moved itself.
    connect(Splitter1, &QSplitter::splitterMoved, this, [this] {
        // The width the user dragged is the one the panel opens with again.
        SV_R->SetOpenedWidth(Splitter1->sizes().value(1));
        Splitter1Moved();
    });
    connect(TabSet1, &QTabBar::currentChanged, this, [this](int i) { SyncTabSetPage(TabSet1, i); });
    connect(TabSet3, &QTabBar::currentChanged, this, [this](int i) { SyncTabSetPage(TabSet3, i); });
    connect(TabSet2, &QTabBar::currentChanged, this, [this](int i) { TabSet2Change(i); });
    connect(CloseTheDevice1, &QAction::triggered, this, [this] { CloseTheDevice1Click(); });
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    // Code moves this box often, for example SyncTabSetPage on a change of tab. With `activated`
    // such moves are not recorded as the user's choice in FDeviceChoice.
    connect(ComboBoxEx1, qOverload<int>(&QComboBox::activated), this, [this](int) {
        FDeviceChoice.UserChose(ComboBoxEx1->currentText());
        ComboBoxEx1Change();
    });
    connect(CheckBox8, &QCheckBox::clicked, this, [this] { CheckBox8Click(); });
    // Records a click by the user, as opposed to the tick the box has from its design. FormClose
    // passes both to KvWantDesktopLink when it decides about the link.
    connect(CheckBox1, &QCheckBox::clicked, this, [this](bool on) { FDesktopLinkChosen = on; });
    connect(UpDown5, qOverload<int>(&QSpinBox::valueChanged), this,
            [this](int v) { UpDown5Changing(v); });
    connect(Timer2, &QTimer::timeout, this, [this] { Timer2Timer(); });
    connect(ComboBox1, qOverload<int>(&QComboBox::activated), this, [this] { ComboBox1Change(); });
    connect(ComboBox6, qOverload<int>(&QComboBox::activated), this, [this] { ComboBox6Change(); });
    connect(ComboBox8, qOverload<int>(&QComboBox::activated), this, [this] { ComboBox8Change(); });
    // On the state, however it changes (a screen reader toggles without a click).
    connect(CheckBox25, &QCheckBox::toggled, this, [this] { CheckBox25Click(); });
    connect(CheckBox3, &QCheckBox::toggled, this, [this] { CheckBox3Click(); });
    connect(CheckBox4, &QCheckBox::toggled, this, [this] { CheckBox4Click(); });
    connect(CheckBox5, &QCheckBox::clicked, this, [this] { CheckBox5Click(); });
    connect(CheckBox9, &QCheckBox::clicked, this, [this] { CheckBox9Click(); });
    connect(CheckBox6, &QCheckBox::clicked, this, [this] { CheckBox6Click(); });
    connect(cbxVclStyles, qOverload<int>(&QComboBox::activated), this,
            [this] { cbxVclStylesChange(); });
    connect(CheckBox7, &QCheckBox::toggled, this, [this] { CheckBox7Click(); });
    connect(UpDown2, qOverload<int>(&QSpinBox::valueChanged), this,
            [this](int v) { UpDown2Changing(v); });
    connect(CheckBox2, &QCheckBox::clicked, this, [this] { CheckBox2Click(); });
    connect(Button12, &QPushButton::clicked, this, [this] { Button12Click(); });
    connect(Button17, &QPushButton::clicked, this, [this] { Button17Click(); });
    connect(StatusBar1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { FSystemMenu->popup(StatusBar1->mapToGlobal(p)); });
    connect(new QShortcut(QKeySequence::Find, this), &QShortcut::activated, this,
            [this] { OpenFindBar(); });
    // The new limit is passed to every port in the registry at once, so logs already on screen
    // follow it. The time options below work the same way for stamps and row pauses.
    ViewLimit->OnChanged = [this] {
        for (const TKvPortEntry& e : FKvComPortList)
            e.Obj->SetViewLineLimit(ViewLimit->Limit());
    };
    TimeOptions->OnChanged = [this] {
        for (const TKvPortEntry& e : FKvComPortList) {
            e.Obj->SetMsStamps(TimeOptions->MsStamps());
            e.Obj->SetRowPauseMs(TimeOptions->RowPauseMs());
        }
    };
}

// Opens the find bar of the log on the page in front. On a page without a log, such as the chart,
// it first goes to the page of the port chosen in the device list; when that port has no page, the
// index -1 is raised to 0 and the main log is searched instead.
void TSplitViewForm::OpenFindBar() {
    QWidget* page = Notebook2->currentWidget();
    if (page && !page->findChild<TKvLogView*>()) {
        // The chart page: the log of the port it shows.
        TabSet2->setCurrentIndex(std::max(0, PageIndexByName(ComboBoxEx1->currentText())));
        // The tab change above has put another page in front, so the page is read again. The old
        // pointer would still name the one without a log.
        page = Notebook2->currentWidget();
    }
    if (TKvFindBar* bar = TKvFindBar::Of(page ? page->findChild<TKvLogView*>() : nullptr))
        bar->Open();
}

// Gives a log view its menu. Highlight must exist and KelvaroCfgDir must be set before the call,
// as both are used at once; FormCreate therefore does this for Memo1 after creating them. The port
// is looked up each time a command runs, not now, because a view may gain or lose its port later.
void TSplitViewForm::InstallLogMenu(TKvLogView* view) {
    TKvLogMenu* menu = TKvLogMenu::Of(view);
    menu->SaveFolder = KelvaroCfgDir + QStringLiteral("Logs");
    // As the clear button does for the port that writes into the view.
    menu->OnClear = [this, view] {
        for (const TKvPortEntry& e : FKvComPortList)
            if (e.Obj->LogMemo() == view && e.Obj->Connected()) {
                // ClearLog goes through the port object, which takes care of its own side of the
                // log. A view that no connected port writes into is cleared directly below.
                e.Obj->ClearLog();
                return;
            }
        view->Clear();
    };
    Highlight->Attach(view);
    // Runs while the menu is being built, so port commands appear for a view only while a
    // connected port writes into it. The highlight commands are there in either case.
    menu->OnBuild = [this, view](QMenu* m) {
        for (const TKvPortEntry& e : FKvComPortList)
            if (e.Obj->LogMemo() == view && e.Obj->Connected()) {
                Automation->AddPortCommands(m, e.Obj);
                Colours->AddTo(m, e.Obj);
            }
        Highlight->AddTo(m, this);
    };
}

// Second stage of the set-up, to be run once after the constructor. The order carries the
// dependencies: folders before anything that reads or writes there, helper objects before the
// configuration is loaded, the configuration before the language, and the page names before the
// tabs are filled. FStarting is true throughout, so that messages are gathered and not shown as
// boxes.
void TSplitViewForm::FormCreate() {
    FStarting = true;
    // 1-2.
    CreateHidController();
    ResetLoopTarget();
    // 3: hot keys seen application-wide.
    qApp->installEventFilter(this);
    // 5: check glyphs of the message grid.
    BuildCheckGlyphs();
    // 6: the message grid's row numbers.
    StringGrid1->setHorizontalHeaderLabels(
        {QString(), QString(), QStringLiteral("字符串"), QStringLiteral("注释")});
    // Row 0 stays without a number. The format pads to four digits and adds a space, so row 7
    // reads "0007 ".
    for (int r = 1; r < StringGrid1->rowCount(); ++r)
        StringGrid1->setItem(r, 0, new QTableWidgetItem(QString::asprintf("%.04d ", r)));
    // 7.
    StringGrid1->setCurrentCell(2, 2);
    // 8: the serial setting lists.
    ComboBox1->addItems({"Custom", "110", "300", "600", "1200", "2400", "4800", "9600", "14400",
                         "19200", "38400", "56000", "57600", "115200", "128000", "256000"});
    // This index and those below are positions in the lists just filled. With "Custom" at 0, index
    // 13 is 115200; in ComboBox2 index 3 is "8", and in ComboBox5 index 2 is "None". An entry
    // added ahead of them would shift the default.
    ComboBox1->setCurrentIndex(13);
    ComboBox2->addItems({"5", "6", "7", "8"});
    ComboBox2->setCurrentIndex(3);
    ComboBox3->addItems({"1", "1.5", "2"});
    ComboBox4->addItems({"None", "Odd", "Even", "Mark", "Space"});
    ComboBox5->addItems({"Hardware", "Software", "None", "Custom"});
    ComboBox5->setCurrentIndex(2);
    ComboBox6->addItems({"ASCII Format", "Hexadecimal Format", "Kelvaro Protocol"});
    ComboBox6->setCurrentIndex(0);
    // 9: the style list.
    cbxVclStyles->addItems(KvStyleNames());
    cbxVclStyles->setCurrentIndex(0);
    // 10: the main log view belongs to no port.
    Memo1->Clear();
    FMainLogUser = nullptr;
    // 11-12.
    CharInit(false);
    KvHIDDeviceList.clear();
    // 13: the data directory and its folders.
    KelvaroCfgDir = KvDataDirectory();
    // The window works on without them; the user hears which one and why.
    for (const QString& dir : {KelvaroCfgDir, KelvaroCfgDir + QStringLiteral("Setting"),
                               KelvaroCfgDir + QStringLiteral("Logs")}) {
        // An empty reason means that the folder can be used. If the data directory itself fails,
        // the loop stops, since its two subfolders would fail for the same cause and say so twice
        // more.
        const QString reason = KvPrepareFolder(dir);
        if (!reason.isEmpty()) {
            FStartupNotes << QStringLiteral("Unable to write to ") + QDir::cleanPath(dir) +
                                 QStringLiteral(": ") + reason;
            if (dir == KelvaroCfgDir)
                break;
        }
    }
    // The configuration file itself may be what is in the way.
    if (FStartupNotes.isEmpty()) {
        // Tested only when the folders gave no trouble; otherwise the user would get a second
        // message about the same cause.
        const QString reason = KvFileWriteProblem(ConfigFileName());
        if (!reason.isEmpty())
            FStartupNotes << QStringLiteral("Unable to write to ") + ConfigFileName() +
                                 QStringLiteral(": ") + reason;
    }
    Automation = new TKvAutomationUi(this, [this] { return ConfigFileName(); });
    Colours = new TKvColourCommand(
        this, [this](const QString& name) { return PortSettingsFileName(name); });
    Highlight = new TKvHighlightCommand(
        this, [this] { return ConfigFileName(); },
        [this](const QString& line) { AppendMainLog(line); });
    Highlight->Load();
    // The helpers from here on get functions in place of values, so they ask for the state of the
    // window at the moment they need it. Workspaces is created before Panes and Merged, which is
    // why its links to those two are set further down.
    Workspaces = new TKvWorkspaceCommand(
        this, {KelvaroCfgDir, [this] { return OpenPortObjects(); },
               [this](const QString& name) {
                   // A port is looked up only if the device list has its name, with upper and
                   // lower case treated alike. A workspace may name a device that is not plugged
                   // in, and then the answer is null.
                   return ComboBoxEx1->findText(name, Qt::MatchFixedString) >= 0
                              ? GetDeciceByFullName(name)
                              : nullptr;
               },
               [this](const QString& name) {
                   // Opens a port the way a user would: choose it in the list, take over its
                   // settings, press the open button. ComboBoxEx1Change is called by hand because
                   // setCurrentIndex does not send `activated`.
                   ComboBoxEx1->setCurrentIndex(ComboBoxEx1->findText(name, Qt::MatchFixedString));
                   ComboBoxEx1Change();
                   Button2Click();
               },
               [this](const QString& line) { AppendMainLog(line); }});
    Panes = new TKvPaneArea(
        this, {Panel1, TabSet2,
               [this](const QString& name) -> QWidget* {
                   const int page = PageIndexByName(name);
                   // Both tests are needed. The chart and help pages have a page but no port
                   // object, and a port may have an object without a page; in either case the pane
                   // area gets null.
                   return page >= 0 && GetDeciceByFullName(name) ? Notebook2->widget(page)
                                                                 : nullptr;
               },
               [this](const QString& name) { TabSet2->setCurrentIndex(PageIndexByName(name)); },
               [this] { return ConfigFileName(); },
               [this](const QString& line) { AppendMainLog(line); }});
    Merged = new TKvMergedCommand(
        this, {[this] { return OpenPortObjects(); },
               [this](QWidget* page) {
                   if (Notebook2->indexOf(page) < 0) {
                       // Inserting at count - 2 puts the page ahead of the chart and help pages.
                       // With main, chart and help the count is 3, so the new page gets index 1
                       // and the other two stay the last.
                       Notebook2->insertWidget(Notebook2->count() - 2, page);
                       CopyPageNames(Notebook2, TabSet2);
                   }
                   TabSet2->setCurrentIndex(Notebook2->indexOf(page));
               },
               [this](QWidget* page) {
                   // removeWidget takes the page out of the stack without deleting it, so the
                   // merged view can be inserted again later. The tabs are renumbered right after,
                   // because a tab's index has to equal its page's.
                   Notebook2->removeWidget(page);
                   CopyPageNames(Notebook2, TabSet2);
               },
               [this](const QString& line) { AppendMainLog(line); }, [this] { return Memo1; }});
    Workspaces->MergedPorts = [this] { return Merged->Ports(); };
    Workspaces->SetMergedPorts = [this](const QStringList& l) { Merged->SetPorts(l); };
    Workspaces->PaneLayout = [this] { return Panes->Layout(); };
    Workspaces->SetPaneLayout = [this](const TKvPaneLayout& l) { Panes->SetLayout(l); };
    InstallLogMenu(Memo1);
    KelvaroCfgDir_LogFileName =
        KelvaroCfgDir + QStringLiteral("Logs/") +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    // 14-15.
    KvCfgVersionNumber = 0;
    VeskLoadCfg();
    Panes->Load();
    // Has to come after the configuration is loaded and before UpdateUiLaunguage, which works in
    // the same folder and writes a language file that is missing from the captions shown.
    DeleteOutdatedLanguageFiles(KelvaroCfgDir + QStringLiteral("Setting/"), KvCfgVersionNumber);
    // The designed window is translucent while its box is ticked.
    CheckBox7Click();
    // 16: panel widths.
    SV_L->SetOpenedWidth(std::max(GroupBox1->sizeHint().width() + 10, 320));
    SV_R->SetOpenedWidth(std::max(Button9->sizeHint().width() + 10, 320));
    // The width the user gave the right panel last time.
    if (FStoredRightWidth >= 0)
        SV_R->SetOpenedWidth(std::min(FStoredRightWidth, 4096));
    // SetOpenedWidth on the resizable panel has only stored the width, so an open panel needs this
    // call to take it on in the splitter.
    if (SV_R->Opened())
        SV_ROpened();
    // 17: the language follows the system.
    if (SystemUILanguage() == QLatin1String("CN")) {
        UpdateUiLaunguage(QStringLiteral("CN"));
        PrintStartupBanner(QStringLiteral("CN"));
        PrintStartupNotes();
    } else {
        UpdateUiLaunguage(QStringLiteral("EN"));
        PrintStartupBanner(QStringLiteral("EN"));
        PrintStartupNotes();
        {
            // The tick shows that English is in use. The signals are blocked because the handler
            // is called by hand right below, once.
            const QSignalBlocker block(CheckBox6);
            CheckBox6->setChecked(true);
        }
        CheckBox6Click();
    }
    // 18-20.
    UpdateUiFont();
    BuildSystemMenu();
    UpdatePanelColors();
    // 21: the device list.
    Button4Click();
    // 22: the help browser raises no dialogs of its own. 23.
    cbxVclStylesChange();
    // 24: tab strips get the page names of their notebooks.
    CopyPageNames(Notebook1, TabSet1);
    CopyPageNames(Notebook2, TabSet2);
    CopyPageNames(Notebook3, TabSet3);
    SyncTabSetPage(TabSet1, 0);
    SyncTabSetPage(TabSet2, 0);
    SyncTabSetPage(TabSet3, 0);
    // 25: the receive formats.
    ComboBox7->clear();
    for (const char* name : ReceiveFormatNames)
        ComboBox7->addItem(QLatin1String(name));
    ComboBox7->setCurrentIndex(0);
    // 26: status bar.
    StatusPanel[1]->setText(KvWebsite());
    // The window opens at the centre of the desktop, and within it.
    FitToScreen();
    // Moves the window by the distance between the two centres. If the screen's centre is at (960,
    // 540) and the window's at (700, 400), it moves by (260, 140).
    move(geometry().topLeft() +
         (screen()->availableGeometry().center() - frameGeometry().center()));
    // Serial devices plugged in or pulled out from now on.
    FDeviceNotifier = new TKvDeviceNotifier(this);
    // Created near the end of the set-up, so that a notice about a device finds the lists, the
    // helpers and the tabs ready.
    FDeviceNotifier->OnChange = [this](int kind, const QString& path) {
        DeviceChangeNotice(kind, path);
    };
    FDeviceNotifier->OnHidChange = [this] { FJvHidDeviceController1->CheckForChanges(); };
    // Prints what has been gathered since the notes were last printed. From the next line on, a
    // problem with a language file is shown as a message box.
    PrintStartupNotes();
    FStarting = false;
}

// std::exchange takes the list and leaves an empty one behind, so each note is printed once
// although FormCreate calls this twice. It follows the banner there because the language change
// may have added a note.
void TSplitViewForm::PrintStartupNotes() {
    for (const QString& line : std::exchange(FStartupNotes, {}))
        AppendMainLog(line);
}

// Makes the strip match the notebook: surplus tabs go from the end, existing ones are renamed and
// missing ones added. Call it whenever pages are added, removed or renamed, since tab k stands for
// page k everywhere else. Signals are blocked, as a half-updated strip would otherwise switch
// pages and the chosen device.
void TSplitViewForm::CopyPageNames(QStackedWidget* notebook, QTabBar* tabSet) {
    const QSignalBlocker block(tabSet);
    while (tabSet->count() > notebook->count())
        tabSet->removeTab(tabSet->count() - 1);
    for (int k = 0; k < notebook->count(); ++k) {
        const QString name = notebook->widget(k)->objectName();
        if (k < tabSet->count())
            tabSet->setTabText(k, name);
        else
            tabSet->addTab(name);
    }
    tabSet->setCurrentIndex(notebook->currentIndex());
}

// Called for events of the whole application, because FormCreate installs it on qApp, and for
// TabSet2. Returning true ends the event's way: a press on the tabs with another button selects
// nothing, and a hot key does not reach the focused control.
bool TSplitViewForm::eventFilter(QObject* watched, QEvent* e) {
    if (watched == TabSet2 && e->type() == QEvent::MouseButtonPress) {
        auto* m = static_cast<QMouseEvent*>(e);
        if (m->button() != Qt::LeftButton) {
            TabSet2MouseDown(m->button(), m->position().toPoint());
            return true;
        }
    }
    if (KeyForThisWindow(watched, e) && HandleHotKeys(e))
        return true;
    return QMainWindow::eventFilter(watched, e);
}

// Decides whether a key event is meant for this window. The application-wide filter also sees keys
// of other windows, which must not open or close panels here. Keys may arrive at a widget or first
// at the native QWindow, so both are accepted.
bool TSplitViewForm::KeyForThisWindow(QObject* watched, QEvent* e) const {
    if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease &&
        e->type() != QEvent::ShortcutOverride)
        return false;
    // Dialogs, message boxes and menus keep their keys: ESC cancels them.
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return false;
    if (auto* w = qobject_cast<QWidget*>(watched))
        return w->window() == this;
    if (auto* win = qobject_cast<QWindow*>(watched))
        return win == windowHandle();
    return false;
}

// Handles F1, F2 and Esc; true means that the key is used up. Esc has an order of precedence: a
// find bar or command search with the focus keeps it, then the find bar of the focused log is
// closed, and only then do the side panels react.
bool TSplitViewForm::HandleHotKeys(QEvent* e) {
    if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease &&
        e->type() != QEvent::ShortcutOverride)
        return false;
    auto* k = static_cast<QKeyEvent*>(e);
    const int key = k->key();
    // Esc closes a find bar that has the focus.
    if (key == Qt::Key_Escape && (TKvFindBar::FocusInBar() || TKvCommandInput::FocusInSearch()))
        return false;
    // Qt sends ShortcutOverride before the key press itself. Accepting it makes Qt deliver an
    // ordinary KeyPress, which is where the work is done; returning false lets the event go on.
    if (e->type() == QEvent::ShortcutOverride) {
        // Claim the keys so that no widget turns them into its own shortcut.
        if (key == Qt::Key_F1 || key == Qt::Key_F2 || key == Qt::Key_Escape)
            e->accept();
        return false;
    }
    // A key seen once: Qt hands a key to every object on its way, the filter
    // acts on the first delivery only.
    if (k->isAutoRepeat() && key == Qt::Key_Escape)
        return true;
    if (e->type() == QEvent::KeyPress) {
        if (key == Qt::Key_F1) {
            ShowHideRLPanel(0);
            return true;
        }
        if (key == Qt::Key_F2) {
            ShowHideRLPanel(1);
            return true;
        }
        if (key == Qt::Key_Escape && TKvFindBar::CloseBarOfFocusedLog())
            return true;
        if (key == Qt::Key_Escape) {
            // One open panel is enough to make Esc close both, so with the left open and the right
            // closed the result is none open. Close ignores a panel that is closed already. With
            // both closed, Esc opens both.
            if (SV_L->Opened() || SV_R->Opened()) {
                SV_L->Close();
                SV_R->Close();
            } else {
                SV_L->Open();
                SV_R->Open();
            }
            return true;
        }
    } else if (key == Qt::Key_F1) {
        return true;
    }
    return false;
}

// Toggles the left panel for 0 and the right one for 1; other values do nothing.
void TSplitViewForm::ShowHideRLPanel(int rl) {
    if (rl == 0) {
        if (SV_L->Opened())
            SV_L->Close();
        else
            SV_L->Open();
    } else if (rl == 1) {
        if (SV_R->Opened()) {
            SV_R->Close();
        } else {
            // The user may have dragged the panel almost shut, and that width is remembered. Below
            // 20 it would open as a strip too narrow to use: 12 becomes 300, while 25 is kept.
            if (SV_R->OpenedWidth() < 20)
                SV_R->SetOpenedWidth(300);
            SV_R->Open();
        }
    }
}

// Puts the focus into the current port's log when the panel goes, so that keys do not stay with a
// control that is now hidden. Without a connected port the focus is left as Qt sets it.
void TSplitViewForm::SV_LClosed() {
    TKvComPortObj* obj = GetDeciceByFullName(GetCurrentDeviceName());
    if (obj && obj->Connected() && obj->LogMemo())
        obj->LogMemo()->setFocus();
}

// Handle 1 is the one to the left of the splitter's second widget, SV_R. With the panel gone there
// is nothing to drag, so it is hidden until SV_ROpened shows it again.
void TSplitViewForm::SV_RClosed() {
    SV_LClosed();
    Splitter1->handle(1)->hide();
}

// Gives the panel its remembered width and the rest to the log area: of 1000 with a panel of 320
// the log gets 680. If the panel asks for more than there is, the log's share is 0 and not
// negative. Before the first layout the splitter may have no width, and then the panel itself is
// resized.
void TSplitViewForm::SV_ROpened() {
    Splitter1->handle(1)->show();
    const int w = SV_R->OpenedWidth();
    const int total = Splitter1->width();
    if (total > 0)
        Splitter1->setSizes({std::max(total - w, 0), w});
    else
        SV_R->resize(w, SV_R->height());
    Splitter1Moved();
}

void TSplitViewForm::Splitter1Moved() {
    // The right panel's controls follow its width through their layouts; the
    // grid's text column is the one width set by rule.
    const int b = Button1->width();
    // Up to a button width of 240 the text column is 15 narrower than the button, beyond that it
    // takes half of the extra: 200 gives 185 and 300 gives 270. The remaining width goes to the
    // comment column, which stretches as the last section.
    StringGrid1->setColumnWidth(2, b <= 240 ? b - 15 : 240 + (b - 240) / 2);
}

// Finds a page by its name without regard to case, the first match winning. The answer is -1 when
// no page has the name, so callers test it before they use it as an index.
int TSplitViewForm::PageIndexByName(const QString& name) const {
    for (int k = 0; k < Notebook2->count(); ++k)
        if (Notebook2->widget(k)->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return k;
    return -1;
}

// Carries a tab change over to the page and to what depends on it. A negative index, which QTabBar
// sends when no tab is left, is ignored. For TabSet2 a caption found in the device list means a
// port page; only when there is none does the position decide between help, chart and the rest.
void TSplitViewForm::SyncTabSetPage(QTabBar* tabSet, int newTab) {
    if (newTab < 0)
        return;
    if (tabSet == TabSet3) {
        Notebook3->setCurrentIndex(newTab);
        Splitter1Moved();
    } else if (tabSet == TabSet2) {
        if (newTab >= Notebook2->count())
            return;
        Notebook2->setCurrentIndex(newTab);
        const QString caption = Notebook2->widget(newTab)->objectName();
        for (int k = 0; k < ComboBoxEx1->count(); ++k) {
            if (ComboBoxEx1->itemText(k).compare(caption, Qt::CaseInsensitive) == 0) {
                // Setting the index by code does not run the box's `activated` handler, so the
                // change does not come back to the tabs; MultiComportProcess is called directly
                // instead.
                ComboBoxEx1->setCurrentIndex(k);
                MultiComportProcess(GetCurrentDeviceName());
                TabSet3->setCurrentIndex(0);
                // Set in addition to the tab, because a strip that is already at 0 sends no signal
                // and the notebook would then not be moved.
                Notebook3->setCurrentIndex(0);
                return;
            }
        }
        // With 5 pages, index 4 is the help page and index 3 the chart, which brings up the chart
        // tools on the right. Any other page without a device gets the block-send page.
        if (newTab == Notebook2->count() - 1) {
            ShowHelpPage();
        } else if (newTab == Notebook2->count() - 2) {
            TabSet3->setCurrentIndex(TabSet3->count() - 1);
            Notebook3->setCurrentIndex(Notebook3->count() - 1);
        } else {
            TabSet3->setCurrentIndex(0);
            Notebook3->setCurrentIndex(0);
        }
    } else if (tabSet == TabSet1) {
        Notebook1->setCurrentIndex(newTab);
    }
}

// Builds the menu opened by Alt+Space and by a right click on the status bar. The parts for
// workspaces, panes and the merged view are added only if those helpers exist, so call this after
// they are created.
void TSplitViewForm::BuildSystemMenu() {
    delete FSystemMenu;
    FSystemMenu = new QMenu(this);
    FSystemMenu->setObjectName(QStringLiteral("SystemMenu"));
    FSystemMenu->addSeparator();
    QMenu* theme = FSystemMenu->addMenu(QStringLiteral("Theme"));
    const QStringList names = KvStyleNames();
    for (int k = 0; k < names.size(); ++k) {
        QAction* a = theme->addAction(names[k]);
        // Style ids start at 1, so the first style is 1 and SystemCommand takes the 1 off again.
        // They have to stay below 1025, where the ids of the other commands begin.
        const int id = k + 1;
        connect(a, &QAction::triggered, this, [this, id] { SystemCommand(id); });
    }
    FSystemMenu->addSeparator();
    connect(FSystemMenu->addAction(QStringLiteral("Keep At The Top Always ")), &QAction::triggered,
            this, [this] { SystemCommand(1025); });
    connect(FSystemMenu->addAction(QStringLiteral("Version :4.21")), &QAction::triggered, this,
            [this] { SystemCommand(1026); });
    FSystemMenu->addSeparator();
    FSystemMenu->addAction(QStringLiteral("Help Support"));
    // Commands beyond the window's own come after them.
    if (Workspaces) {
        FSystemMenu->addSeparator();
        Workspaces->AddTo(FSystemMenu);
    }
    if (Panes)
        Panes->AddLayoutMenu(FSystemMenu);
    if (Merged)
        Merged->AddTo(FSystemMenu);
    auto* shortcut = new QAction(this);
    shortcut->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Space));
    shortcut->setShortcutContext(Qt::ApplicationShortcut);
    connect(shortcut, &QAction::triggered, this,
            [this] { FSystemMenu->popup(mapToGlobal(QPoint(0, 0))); });
    addAction(shortcut);
}

// Runs a menu command by its id: 1 up to the number of styles applies that style, 1025 and 1026
// are the two fixed commands. Any other id does nothing.
void TSplitViewForm::SystemCommand(int id) {
    if (id == 1026) {
        KvShowInformation(windowTitle(), windowTitle() + QStringLiteral("  Version :4.21"));
    } else if (id == 1025) {
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
        // Changing a window flag hides the window in Qt, so it has to be shown again.
        show();
    } else if (id >= 1 && id <= KvStyleNames().size()) {
        KvApplyStyle(id - 1);
    }
}

// Writes a line to the main log with the line number, date and time options as they are ticked at
// this moment.
void TSplitViewForm::AppendMainLog(const QString& line) {
    AppendMainLogTo(Memo1, line, CheckBox4->isChecked(), CheckBox3->isChecked(),
                    CheckBox25->isChecked());
}

void TSplitViewForm::StatusBarPrintFileSize() {
    // Coalesced: a flood calls this per line; the text is built at most once
    // per event-loop pass.
    if (FStatusPending)
        return;
    FStatusPending = true;
    QTimer::singleShot(30, this, [this] {
        // The flag is cleared before the test for a port. If it stayed set when no port is
        // current, later calls would return early and the counters would stand still.
        FStatusPending = false;
        // The port is looked up when the timer fires, not when the call was made, so the text
        // belongs to the port in front by then, even if the user has changed tabs within the 30
        // ms.
        TKvComPortObj* obj = GetDeciceByFullName(GetCurrentDeviceName());
        if (!obj)
            return;
        StatusPanel[2]->setText(
            QStringLiteral("%1 | Sent: %2 Bytes | Received: %3 Bytes | Processed: %4 Bytes | "
                           "Total: %5 Bytes | Lines: %6 | Packs: %7")
                .arg(obj->Port())
                .arg(obj->ComSentCount())
                .arg(obj->ComReceiveCount())
                .arg(obj->ComProcessedCount())
                .arg(obj->LogMemo() ? obj->LogMemo()->Store().TextLength() : 0)
                .arg(obj->LogMemo() ? obj->LogMemo()->Count() : 0)
                .arg(obj->GetPacks()));
    });
}

// Shrinks the window until its frame fits the usable screen area, then moves it inside. A window
// that fits already keeps its size.
void TSplitViewForm::FitToScreen() {
    const QRect area = screen()->availableGeometry();
    const QSize frame = frameGeometry().size() - geometry().size();
    // The client size leaves room for the frame: an area of 1366 by 768 with a frame of 16 by 39
    // allows at most 1350 by 729. The inner max keeps the upper bound at 1 or more, because
    // std::clamp needs it not to be below the lower one.
    resize(std::clamp(width(), 1, std::max(area.width() - frame.width(), 1)),
           std::clamp(height(), 1, std::max(area.height() - frame.height(), 1)));
    const QRect f = frameGeometry();
    // QRect::right() is the last column inside, hence the + 1. With an area from 0 to 1919 and a
    // frame 1265 wide, x may be 0 to 655. A frame wider than the area is put at its left edge.
    const int x =
        std::clamp(f.x(), area.left(), std::max(area.left(), area.right() + 1 - f.width()));
    const int y =
        std::clamp(f.y(), area.top(), std::max(area.top(), area.bottom() + 1 - f.height()));
    move(x, y);
}

// Fits the window on its first showing. Later ones, such as after a change of window flags, leave
// the size and place the user chose.
void TSplitViewForm::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    // The frame is known once the window is shown.
    if (!FFittedToScreen) {
        FFittedToScreen = true;
        FitToScreen();
    }
}

void TSplitViewForm::closeEvent(QCloseEvent* e) {
    FormClose();
    QMainWindow::closeEvent(e);
}

// Saves everything once; FClosed makes a second close event harmless. The order is part of the
// job: pane sizes and port settings are read while the ports are still open, before
// MultiComPortSaveLog finishes with the logs and port objects.
void TSplitViewForm::FormClose() {
    if (FClosed)
        return;
    FClosed = true;
    // Each save stands alone: one that fails never keeps the next from its turn.
    auto step = [this](const std::function<void()>& save) {
        // EKvIniError is caught first because it has a fuller description than what(). Either way
        // the failure is reported and the next save runs.
        try {
            save();
        } catch (const EKvIniError& e) {
            SayExitFailure(e.described());
        } catch (const std::exception& e) {
            SayExitFailure(QString::fromLocal8Bit(e.what()));
        }
    };
    // 1.
    step([this] { ProjectSave(true); });
    step([this] { Panes->Save(); });
    // Settings chosen while a port is open are kept as a close keeps them.
    step([this] { StoreOpenPortSettings(); });
    // 2: port logs, then every port object.
    step([this] { MultiComPortSaveLog(); });
    // 3.
    step([this] { ResetLoopTarget(); });
    // 4: the desktop link.
    step([this] {
        if (KvWantDesktopLink(CheckBox1->isChecked(), FDesktopLinkChosen,
                              KvInstalledEntryExists(QGuiApplication::desktopFileName()))) {
            const QString link = KvBridgeProgram ? QStringLiteral("Kelvaro32 串口终端")
                                                 : QStringLiteral("Kelvaro64 串口终端");
            CreateShortcut(QCoreApplication::applicationFilePath(), link, QString(), -1);
        }
    });
}

// Reports a failed save. Standard error is flushed at once, since the program is about to end, and
// the main log gets the line as well for a window still on screen.
void TSplitViewForm::SayExitFailure(const QString& line) {
    // The window may be gone from the screen already: standard error keeps it.
    std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    AppendMainLog(line);
}

// Writes a launcher file for the program and tells whether that worked. An empty link name becomes
// the program's base name. A negative `specialFolder` means the folder `dir`, which must exist;
// otherwise the desktop is used and `dir` is ignored. FormClose passes an empty `dir` and -1,
// which line by line turns into the desktop.
bool TSplitViewForm::CreateShortcut(const QString& fileName, QString linkName, QString dir,
                                    int specialFolder) {
    const QFileInfo program(fileName);
    if (!program.exists())
        return false;
    if (linkName.isEmpty())
        linkName = program.completeBaseName();
    if (dir.isEmpty() && specialFolder == -1)
        specialFolder = 0;
    QString folder;
    if (specialFolder < 0) {
        while (dir.endsWith(QLatin1Char('/')))
            dir.chop(1);
        if (!QFileInfo(dir).isDir())
            return false;
        folder = dir;
    } else {
        folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        QDir().mkpath(folder);
    }
    // A freedesktop launcher stands in for the shell link.
    const QString path =
        folder + QLatin1Char('/') + KvSafeFileName(linkName) + QStringLiteral(".desktop");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The path is put in quotes so that a space in it does not split the command. Backslashes are
    // doubled before quotes are escaped; in the other order the backslash added for a quote would
    // be doubled too. A path /opt/a"b becomes "/opt/a\"b".
    auto quote = [](QString s) {
        s.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
            .replace(QLatin1Char('"'), QLatin1String("\\\""));
        return QLatin1Char('"') + s + QLatin1Char('"');
    };
    QByteArray text = "[Desktop Entry]\nType=Application\nName=" + linkName.toUtf8() +
                      "\nExec=" + quote(program.absoluteFilePath()).toUtf8() +
                      "\nPath=" + program.absolutePath().toUtf8() +
                      "\nTerminal=false\nCategories=Development;\n";
    if (f.write(text) != text.size())
        return false;
    f.close();
    // Many desktops start a launcher file only if it is executable, so the right to execute is
    // added for the owner and the other permissions are kept.
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    return true;
}
