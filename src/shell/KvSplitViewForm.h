// The main window: side panels, centre notebook, status bar, start-up and
// shut-down. Handlers of each subsystem live in that subsystem's folder.
#pragma once

#include "devices/KvDeviceChoice.h"
#include "logview/KvLogView.h"
#include "port/KvComPortObj.h"
#include "shell/KvLang.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTimer>

#include <functional>
#include <set>
#include <vector>

class TKvComPortObj;
class QCustomPlot;
class TKvHidDevice;
class TKvDeviceNotifier;
class TKvTimeOptions;
class TKvViewLimit;

// True in the program that talks to the I2C bridge; its entry sets it.
extern bool KvBridgeProgram;
// Version number read from the configuration file at start-up.
extern int KvCfgVersionNumber;

// A side panel that opens and closes to a width, with events for both.
class TKvSplitView : public QWidget {
    Q_OBJECT
public:
    explicit TKvSplitView(QWidget* parent = nullptr);
    bool Opened() const { return FOpened; }
    void Open();
    void Close();
    int OpenedWidth() const { return FOpenedWidth; }
    void SetOpenedWidth(int w);
    // Resizable: a splitter gives the width while open, not the panel.
    void SetResizable(bool on);
    std::function<void()> OnOpened;
    std::function<void()> OnClosed;

private:
    bool FOpened = true;
    bool FResizable = false;
    int FOpenedWidth = 320;
};

// One registry entry: a device full name and its port object.
struct TKvPortEntry {
    QString FullName;
    TKvComPortObj* Obj;
};

class TSplitViewForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TSplitViewForm(QWidget* parent = nullptr);
    ~TSplitViewForm() override;

    // Life cycle.
    void FormCreate();
    void FormClose();
    bool HandleHotKeys(QEvent* e);
    // A key event on its way to this window, with no dialog or menu open.
    bool KeyForThisWindow(QObject* watched, QEvent* e) const;
    void ShowHideRLPanel(int rl);
    void SyncTabSetPage(QTabBar* tabSet, int newTab);
    void Splitter1Moved();
    void SV_LClosed();
    void SV_RClosed();
    void SV_ROpened();
    void BuildSystemMenu();
    void SystemCommand(int id);
    QMenu* SystemMenu() const { return FSystemMenu; }
    static bool CreateShortcut(const QString& fileName, QString linkName, QString dir,
                               int specialFolder);
    // Copies the page names of a notebook to its tab strip.
    void CopyPageNames(QStackedWidget* notebook, QTabBar* tabSet);

    // Interface language.
    void UpdateUiLaunguage(const QString& lang);
    // The translatable controls with the captions they show now.
    TLangControls ShownLangControls() const;
    void ShowLangControls(const TLangControls& controls);
    void PrintStartupBanner(const QString& lang);
    void PrintPortBanner(TKvComPortObj* obj);

    // Main window log line.
    void AppendMainLog(const QString& line);
    // The find bar of the log view shown; the context menu of a log view.
    void OpenFindBar();
    void InstallLogMenu(TKvLogView* view);

    // Devices and open ports.
    void RefreshDeviceList(const QString& portName, int eventKind);
    void Button4Click();
    QString GetCurrentDeviceName() const;
    TKvComPortObj* GetDeciceByFullName(const QString& deviceName) const;
    // Open (or connecting) ports, in the device list's order.
    std::vector<TKvComPortObj*> OpenPortObjects() const;
    TKvComPortObj* GetDeciceByPort(const QString& port) const;
    void ComboBoxEx1Change();
    void Button2Click();
    // With `failure` a failed open is not said, only its reason kept there.
    void OpenDevice(const QString& fullName, QString* failure = nullptr);
    // An open ended, at once or when a network port's connect ended.
    void DeviceOpenEnded(TKvComPortObj* obj, const QString& fullName, QString reason);
    void CloseDevice(const QString& fullName);
    // The line of an open port ended (the other end hung up, the device went).
    void PortLineEnded(TKvComPortObj* obj, const QString& reason);
    void MultiComportProcess(const QString& deviceName);
    void UpdateKvComPortObjAtrribute();
    void UpdateKvComPortObjAtrribute2(TKvComPortObj* obj);
    void KvComPortObjCallBack(int32_t count);
    void TabSet2Change(int newTab);
    void TabSet2MouseDown(Qt::MouseButton button, const QPoint& pos);
    void CloseTheDevice1Click();
    void MultiComPortSaveLog();
    // Lines about a port also where the user looks, when its view is not shown.
    void ShowOnScreen(TKvComPortObj* obj, const QStringList& lines);
    // Each open port's settings into its settings file.
    void StoreOpenPortSettings();
    // A save at exit that failed: on standard error and in the main log.
    void SayExitFailure(const QString& line);
    // Saves a port's log; a failure is told in its log once until a save works.
    bool SavePortLog(TKvComPortObj* obj, bool quiet = false);
    void Timer2Timer();
    void CheckBox8Click();
    void UpDown5Changing(int value);
    QString PortLogFileName(TKvComPortObj* obj) const;
    QString PortSettingsFileName(const QString& fullName) const;
    const std::vector<TKvPortEntry>& KvComPortList() const { return FKvComPortList; }

    // Configuration file.
    void VeskLoadCfg();
    void ProjectSave(bool savePrivate);
    QString ConfigFileName() const;
    // Log colours as stored: 0x00BBGGRR, or 0xFF0000nn for system colour nn.
    int32_t LogFontColor = 0x00C0C0C0;
    int32_t LogBackgroundColor = int32_t(0xFF000007);
    // Gives the main log view the stored font and colours.
    void ApplyLogLook(const QString& fontName, int fontSize);

    // Language switch.
    void CheckBox6Click();

    // Port settings controls.
    void ComboBox1Change();
    void ComboBox6Change();
    void ComboBox8Change();
    void CheckBox25Click();
    void CheckBox3Click();
    void CheckBox4Click();
    void CheckBox5Click();
    void CheckBox9Click();
    // The custom-rate prompt; tests answer it. Returns false when cancelled.
    std::function<bool(QString& text)> AskCustomBaudRate;

    // Look of the window.
    void cbxVclStylesChange();
    void UpdatePanelColors();
    void UpdateUiFont();
    void CheckBox7Click();
    void UpDown2Changing(int value);
    void CheckBox2Click();
    void Button12Click();
    void Button17Click();
    void ShowHelpPage();
    bool CheckUrlReachable(QString url);
    QString HelpFileName() const;
    // Dialogs of the look commands; tests answer them.
    std::function<bool(QFont& font)> AskFont;
    // The font dialog with its text colour; before AskFont when both are set.
    std::function<bool(QFont& font, QColor& colour)> AskFontWithColor;
    std::function<bool(QColor& colour)> AskColor;
    // How long the help page waits for the web site, in milliseconds.
    int UrlProbeTimeoutMs = 3000;
    QString UrlProbeAddress;

    // Device arrival and removal, from the platform's notices.
    void DeviceChangeNotice(int eventKind, const QString& portName);
    TKvDeviceNotifier* DeviceNotifier() const { return FDeviceNotifier; }

    // Status bar.
    void StatusBarPrintFileSize();

    // Fields.
    QString KelvaroCfgDir;
    QString KelvaroCfgDir_LogFileName;
    QStringList KvHIDDeviceList;
    QString UILanguage = QStringLiteral("EN");

    // Left panel.
    TKvSplitView* SV_L;
    QStackedWidget* Notebook1;
    QTabBar* TabSet1;
    QGroupBox* GroupBox1;
    QComboBox* ComboBoxEx1;
    QPushButton* Button4;
    QPushButton* Button2;
    QComboBox* ComboBox1;
    QComboBox* ComboBox2;
    QComboBox* ComboBox3;
    QComboBox* ComboBox4;
    QComboBox* ComboBox5;
    QComboBox* ComboBox6;
    QComboBox* ComboBox7;
    QLabel* Label2;  // baud rate
    QLabel* Label12; // data bits
    QLabel* Label9;  // stop bits
    QLabel* Label5;  // parity
    QLabel* Label15; // flow control
    QLabel* Label13; // send format
    QLabel* Label10; // receive format
    QLabel* Label4;  // loop interval
    QLabel* Label14; // loop count
    QLabel* Label6;  // style
    QLabel* Label1;  // transparency value
    QLabel* Label3;  // auto-save period
    QPushButton* Button10;
    QSpinBox* Edit5; // with its up-down UpDown1
    QSpinBox* UpDown1;
    QSpinBox* Edit22; // with its up-down UpDown3
    QSpinBox* UpDown3;
    QCheckBox* CheckBox19;
    QPushButton* Button12;
    QPushButton* Button17;
    QPushButton* Button23;
    QPushButton* Button24;
    QPushButton* Button13;
    QPushButton* Button14;
    QComboBox* cbxVclStyles;
    QCheckBox* CheckBox7;
    QSpinBox* Edit2; // with UpDown2
    QSpinBox* UpDown2;
    QCheckBox* CheckBox8;
    QSpinBox* Edit3; // with UpDown5
    QSpinBox* UpDown5;
    QPushButton* Button6;
    QPushButton* Button5;
    QCheckBox* CheckBox2;
    QCheckBox* CheckBox25;
    TKvTimeOptions* TimeOptions; // milliseconds, the pause that ends a row
    TKvViewLimit* ViewLimit;     // keep at most N lines in view
    QCheckBox* CheckBox3;
    QCheckBox* CheckBox4;
    QCheckBox* CheckBox5;
    QCheckBox* CheckBox9;
    QComboBox* ComboBox8;
    QCheckBox* CheckBox6;
    QCheckBox* CheckBox1;
    QCheckBox* CheckBox12;

    // Centre.
    QWidget* Panel1;
    QStackedWidget* Notebook2;
    QTabBar* TabSet2;
    TKvLogView* Memo1;
    QTextBrowser* WQuorvin;
    QMenu* PopupMenu1;
    class TKvAutomationUi* Automation = nullptr;     // reply rules and scripts of the ports
    class TKvColourCommand* Colours = nullptr;       // the ports' colour code choice
    class TKvWorkspaceCommand* Workspaces = nullptr; // named sets of open ports
    class TKvHighlightCommand* Highlight = nullptr;  // highlight rules of every log
    class TKvPaneArea* Panes = nullptr;              // the log area split into panes
    class TKvMergedCommand* Merged = nullptr;        // ports' lines in one timeline
    QAction* CloseTheDevice1;

    // Right panel.
    QSplitter* Splitter1;
    TKvSplitView* SV_R;
    QStackedWidget* Notebook3;
    QTabBar* TabSet3;
    QPlainTextEdit* Memo3;
    QPushButton* Button9;
    QPushButton* Button11;
    QPlainTextEdit* Memo2;
    QWidget* Panel2;
    QPushButton* Button7;
    QPushButton* Button8;
    QPushButton* Button25;
    QTableWidget* StringGrid1;
    QWidget* Panel4;
    QPushButton* Button1;
    QPushButton* Button3;
    QComboBox* ComboBox9;
    QComboBox* ComboBox10;
    QComboBox* ComboBox11;
    QComboBox* ComboBox12;
    QLabel* Label7;  // protocol
    QLabel* Label8;  // device address
    QLabel* Label11; // read count
    QLabel* Label18; // operation
    QPlainTextEdit* Memo5;
    QPushButton* Button16;
    QGroupBox* GroupBox10;
    QWidget* Panel15;
    QPushButton* Button15;
    QPushButton* Button21;
    QPushButton* Button18;
    QPushButton* Button19;
    QPushButton* Button20;
    QPushButton* Button22;
    QPushButton* ButtonColor1;
    QPushButton* ButtonColor2;
    QCheckBox* CheckBox10;
    QCheckBox* CheckBox11;

    // Foot and timers.
    QStatusBar* StatusBar1;
    QLabel* StatusPanel[3];
    QTimer* Timer1;
    QTimer* Timer2;

    // Handlers of the other subsystems, declared in their own folders.
#include "chart/KvSplitViewFormChart.inc"
#include "chart/KvSplitViewFormPlot.inc"
#include "devices/KvSplitViewFormHid.inc"
#include "devices/KvSplitViewFormLines.inc"
#include "i2c/KvSplitViewFormI2C.inc"
#include "sendtools/KvSplitViewFormSend.inc"

protected:
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    std::vector<TKvPortEntry> FKvComPortList;
    bool FRegistryCreated = false;
    TKvComPortObj* FMainLogUser = nullptr;
    QMenu* FSystemMenu = nullptr;
    bool FClosed = false;
    // Start-up is under way: messages go to the main log, not to boxes.
    bool FStarting = false;
    bool FLangWriteReported = false;
    // The user ticked "Create Desktop Shortcut" (kept in the configuration).
    bool FDesktopLinkChosen = false;
    int FStoredRightWidth = -1;
    bool FFittedToScreen = false;
    // Size and place the window, frame included, within its screen.
    void FitToScreen();
    // Lines for the main log that start-up finds before the banner is out.
    QStringList FStartupNotes;
    // Ports whose last log save failed (told once until one works).
    std::set<TKvComPortObj*> FLogSaveFailed;
    void PrintStartupNotes();
    bool FStatusPending = false;
    TKvDeviceNotifier* FDeviceNotifier = nullptr;
    QColor FLastDialogColor = Qt::black;

    void BuildLeftPanel();
    void BuildCentre();
    void BuildRightPanel();
    void BuildStatusBar();
    void ConnectHandlers();
    int PageIndexByName(const QString& name) const;
    QString DefaultMainPageName() const;
};
