/*
 * Turns the program's arguments into checked settings, then applies them to the main window as if
 * a user had worked its controls. Parse stops at the first problem and keeps its text for
 * ErrorText; otherwise it says whether to run or just print help or version. After a Run result,
 * ApplyDataDir hands the folder on through the environment, while OpenWorkspace and OpenDevice act
 * on a window that already exists. OpenDevice looks the device up by name or path, adds it to the
 * list if it can, and only then selects it, sets the rate and presses open.
 */
#include "app/KvCommandLine.h"

#include "net/KvNetLink.h"
#include "platform/KvDeviceEnum.h"
#include "port/KvComPortObj.h"
#include "shell/KvSplitViewForm.h"
#include "shell/KvWorkspaceCommand.h"

#include <QCommandLineOption>
#include <QFileInfo>

namespace {
const QString kHelp = QStringLiteral("help");
const QString kVersion = QStringLiteral("version");
const QString kDataDir = QStringLiteral("data-dir");
const QString kOpen = QStringLiteral("open");
const QString kBaud = QStringLiteral("baud");
const QString kWorkspace = QStringLiteral("workspace");

// The options QApplication takes for itself; they pass through to it.
const char* const kQtValueOptions =
    "platform platformpluginpath platformtheme plugin qmljsdebugger "
    "qwindowgeometry qwindowicon qwindowtitle session style "
    "stylesheet display geometry title name visual";
// These take no value: registered with one, "-reverse --open X" would swallow "--open" as the
// value of "reverse".
const char* const kQtFlagOptions = "reverse widgetcount nograb dograb sync";

// A device path also matches a link to it, such as /dev/serial/by-id/...
bool SameDevice(const QString& a, const QString& b) {
    if (a == b)
        return true;
    // Links are resolved on both sides. The canonical path of a missing file is empty, so without
    // the emptiness test two different missing paths would count as the same device.
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

// Returns the list index or -1. The whole list is searched by full name, ignoring case, before any
// path is compared, so an exact name wins over an earlier entry that merely leads to the same
// device.
int FindListed(const QComboBox* list, const QString& device, const QString& path) {
    for (int i = 0; i < list->count(); ++i)
        if (list->itemText(i).compare(device, Qt::CaseInsensitive) == 0)
            return i;
    if (path.isEmpty())
        return -1;
    for (int i = 0; i < list->count(); ++i) {
        const QString port = ExtractPortName(list->itemText(i));
        if (port.startsWith(QLatin1Char('/')) && SameDevice(port, path))
            return i;
    }
    return -1;
}
} // namespace

TKvCommandLine::TKvCommandLine(const QString& program) : FProgram(program) {
    FParser.setApplicationDescription(
        QStringLiteral("Kelvaro serial-port terminal. Without options the window opens with the "
                       "devices listed and none open."));
    // Qt's own options use one dash and whole words.
    FParser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    FParser.addOption({{QStringLiteral("h"), kHelp}, QStringLiteral("Show this help and exit.")});
    FParser.addOption(
        {{QStringLiteral("v"), kVersion}, QStringLiteral("Show the version and exit.")});
    FParser.addOption({kDataDir,
                       QStringLiteral("Keep settings and logs in DIR (the same as setting "
                                      "KELVARO_DATA_DIR)."),
                       QStringLiteral("DIR")});
    FParser.addOption(
        {kOpen,
         QStringLiteral("Open DEVICE once the window is up: a device path such as /dev/ttyUSB0, "
                        "or a full name as the device list shows it."),
         QStringLiteral("DEVICE")});
    FParser.addOption({kBaud,
                       QStringLiteral("Open the device at N baud, a standard or a custom rate "
                                      "(default: the rate last used with it)."),
                       QStringLiteral("N")});
    FParser.addOption({kWorkspace,
                       QStringLiteral("Open the ports of workspace NAME once the window is up "
                                      "(\"Save workspace\" in the window menu keeps them)."),
                       QStringLiteral("NAME")});
    // Qt's options must be known here or Parse would reject them. Those with a value must be
    // declared so: otherwise in "-platform offscreen" the second word would be left over as an
    // unexpected argument.
    for (const char* names : {kQtValueOptions, kQtFlagOptions}) {
        // Compares pointers, not text; this works because the loop copies the very pointers listed
        // in its header.
        const bool takesValue = names == kQtValueOptions;
        for (const QString& name : QString::fromLatin1(names).split(QLatin1Char(' '))) {
            QCommandLineOption o(name, QString(), takesValue ? QStringLiteral("value") : QString());
            o.setFlags(QCommandLineOption::HiddenFromHelp);
            FParser.addOption(o);
        }
    }
}

TKvCommandLine::TAction TKvCommandLine::Parse(const QStringList& args) {
    // Results of an earlier call are dropped first, so the object can parse again.
    FError.clear();
    FDataDir.clear();
    FDevice.clear();
    FBaudRate = 0;
    FWorkspace.clear();
    auto fail = [this](const QString& text) {
        FError = text;
        return TAction::Fail;
    };
    if (!FParser.parse(args))
        return fail(FParser.errorText());
    if (!FParser.positionalArguments().isEmpty())
        return fail(QStringLiteral("Unexpected argument '%1'.")
                        .arg(FParser.positionalArguments().constFirst()));
    // Asking the parser for a single value would quietly give the last one, so repeats are
    // refused. This comes before help and version, so a repeated option fails even beside --help.
    for (const QString& name : {kDataDir, kOpen, kBaud, kWorkspace})
        if (FParser.values(name).size() > 1)
            return fail(QStringLiteral("--%1 given more than once.").arg(name));
    // Help and version win over the value checks below: "--help --baud x" shows the help.
    if (FParser.isSet(kHelp))
        return TAction::ShowHelp;
    if (FParser.isSet(kVersion))
        return TAction::ShowVersion;
    if (FParser.isSet(kDataDir)) {
        const QString dir = FParser.value(kDataDir);
        if (dir.isEmpty())
            return fail(QStringLiteral("--data-dir needs a folder."));
        // Made absolute now, so a later change of working directory cannot move it.
        FDataDir = QFileInfo(dir).absoluteFilePath();
    }
    if (FParser.isSet(kOpen)) {
        FDevice = FParser.value(kOpen).trimmed();
        if (FDevice.isEmpty())
            return fail(QStringLiteral("--open needs a device."));
    }
    if (FParser.isSet(kBaud)) {
        // Relies on the --open block above having filled FDevice.
        if (FDevice.isEmpty())
            return fail(QStringLiteral("--baud needs --open."));
        bool ok = false;
        const int rate = FParser.value(kBaud).toInt(&ok);
        // Text with trailing letters such as "9600x", or a number too big for int such as
        // 3000000000, leaves ok false.
        if (!ok || rate <= 0)
            return fail(QStringLiteral("Not a baud rate: '%1'.").arg(FParser.value(kBaud)));
        FBaudRate = rate;
    }
    if (FParser.isSet(kWorkspace)) {
        FWorkspace = FParser.value(kWorkspace).trimmed();
        if (FWorkspace.isEmpty())
            return fail(QStringLiteral("--workspace needs a name."));
    }
    return TAction::Run;
}

QString TKvCommandLine::HelpText() const {
    // Without an application object Qt knows no program name for the first line.
    QString text = FParser.helpText();
    // The line break itself stays, as only the text before it is replaced.
    const qsizetype eol = text.indexOf(QLatin1Char('\n'));
    text.replace(0, eol, QStringLiteral("Usage: %1 [options]").arg(FProgram));
    return text;
}

QString TKvCommandLine::VersionText() const {
    return FProgram + QStringLiteral(" " KELVARO_VERSION "\n");
}

// Without --data-dir, a KELVARO_DATA_DIR inherited from the environment stays in force.
void TKvCommandLine::ApplyDataDir() const {
    if (!FDataDir.isEmpty())
        qputenv("KELVARO_DATA_DIR", FDataDir.toLocal8Bit());
}

void TKvCommandLine::OpenWorkspace(TSplitViewForm& form) const {
    if (!FWorkspace.isEmpty() && form.Workspaces)
        form.Workspaces->Open(FWorkspace);
}

void TKvCommandLine::OpenDevice(TSplitViewForm& form) const {
    if (FDevice.isEmpty())
        return;
    // A path, or the path in a full name such as "USB Serial (/dev/ttyUSB0)".
    QString path = FDevice.startsWith(QLatin1Char('/')) ? FDevice : ExtractPortName(FDevice);
    // From here a non-empty path always begins with '/'. An empty one turns off the path search
    // and the file checks.
    if (!path.startsWith(QLatin1Char('/')))
        path.clear();
    int at = FindListed(form.ComboBoxEx1, FDevice, path);
    // A network port's address is listed under its full name, and put on the
    // network list when it is not there yet.
    if (const std::optional<TKvNetAddress> net = TKvNetAddress::Parse(FDevice); at < 0 && net) {
        const QString name = KvNetworkPortName(net->Url());
        at = FindListed(form.ComboBoxEx1, name, QString());
        if (at < 0) {
            KvSetNetworkPorts(KvNetworkPorts() << net->Url());
            form.Button4Click();
            // Searched again because the index must come from the list as it stands after
            // Button4Click.
            at = FindListed(form.ComboBoxEx1, name, QString());
        }
    }
    const bool exists = !path.isEmpty() && QFileInfo::exists(path);
    // The extra ports are separated by ':'.
    if (at < 0 && exists && !path.contains(QLatin1Char(':'))) {
        // Listed like the extra ports, so opening it reports what the system says.
        QStringList extra = KvExtraPortEntries();
        // Appended to the present entries, since writing the path alone would drop them from the
        // variable.
        extra << path;
        qputenv("KELVARO_EXTRA_PORTS", extra.join(QLatin1Char(':')).toLocal8Bit());
        form.Button4Click();
        at = FindListed(form.ComboBoxEx1, FDevice, path);
    }
    if (at < 0) {
        form.AppendMainLog(QStringLiteral("Can not open  ") + FDevice);
        form.AppendMainLog(path.isEmpty() ? QStringLiteral("No such device in the device list")
                           : exists       ? QStringLiteral("The device list cannot show this path")
                                          : QStringLiteral("No such file or directory"));
        return;
    }
    // The order matters: the device is selected first, the rate is set for that selection, and the
    // port is opened last.
    form.ComboBoxEx1->setCurrentIndex(at);
    form.ComboBoxEx1Change();
    // HID devices have no baud rate.
    if (FBaudRate > 0 && form.GetDeciceByFullName(form.ComboBoxEx1->currentText())) {
        const QString rate = QString::number(FBaudRate);
        int item = form.ComboBox1->findText(rate);
        if (item < 0) {
            // Beyond the standard items a rate is a custom one, as if typed in.
            form.ComboBox1->addItem(rate);
            // addItem appends, so with 8 items before, the new rate sits at index 9 - 1 = 8.
            item = form.ComboBox1->count() - 1;
        }
        form.ComboBox1->setCurrentIndex(item);
        form.ComboBox1Change();
    }
    form.Button2Click();
}
