// Program entry of Kelvaro64 and Kelvaro32.
#include "app/KvCommandLine.h"
#include "platform/KvMallocArenas.h"
#include "shell/KvSplitViewForm.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#ifdef KELVARO_WITH_BRIDGE
#include "KvBridgeTable.h"
#endif

namespace {
int gSignalPipe[2] = {-1, -1};

// Qt's messages while the display is being reached: held back, and all of
// them replaced by one line of ours when Qt gives up on the display.
bool gReachingDisplay = false;
QStringList gHeldMessages;
QtMessageHandler gQtHandler = nullptr;
const char* gProgramName = "Kelvaro";

void HoldDisplayMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (!gReachingDisplay) {
        gQtHandler(type, context, text);
        return;
    }
    if (type != QtFatalMsg) {
        gHeldMessages << text;
        return;
    }
    // Qt would abort; no session to show a window in is not a crash.
    std::fprintf(stderr,
                 "%s needs a graphical session (X11 or Wayland), and none could be reached.\n",
                 gProgramName);
    std::fflush(stderr);
    ::_exit(1);
}

void OnTerminate(int) {
    // Only async-signal-safe work here: the window closes on the event loop.
    const char c = 1;
    ssize_t n = ::write(gSignalPipe[1], &c, 1);
    (void)n;
}
} // namespace

int main(int argc, char** argv) {
    // Read before QApplication, so --help and --version need no display.
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    TKvCommandLine command(args.isEmpty() ? QStringLiteral("Kelvaro")
                                          : QFileInfo(args.constFirst()).fileName());
    switch (command.Parse(args)) {
    case TKvCommandLine::TAction::ShowHelp:
        std::fputs(command.HelpText().toLocal8Bit().constData(), stdout);
        return 0;
    case TKvCommandLine::TAction::ShowVersion:
        std::fputs(command.VersionText().toLocal8Bit().constData(), stdout);
        return 0;
    case TKvCommandLine::TAction::Fail:
        std::fprintf(stderr, "%s\nTry '%s --help'.\n",
                     command.ErrorText().toLocal8Bit().constData(), argv[0]);
        return 2;
    case TKvCommandLine::TAction::Run:
        break;
    }
    command.ApplyDataDir();
    KvShareMallocArenas();

#ifdef KELVARO_WITH_BRIDGE
    KvBridgeProgram = true;
    KvInstallBridge(&Kelvaro260Bridge());
#endif
    const QByteArray program = QFileInfo(args.value(0)).fileName().toLocal8Bit();
    gProgramName = program.constData();
    gQtHandler = qInstallMessageHandler(HoldDisplayMessages);
    gReachingDisplay = true;
    QApplication app(argc, argv);
    gReachingDisplay = false;
    for (const QString& text : std::exchange(gHeldMessages, {}))
        gQtHandler(QtWarningMsg, QMessageLogContext(), text);
    QApplication::setApplicationName(QStringLiteral("Kelvaro"));
    QApplication::setApplicationDisplayName(QStringLiteral("KELVARO Kelvaro串口终端"));
    QApplication::setApplicationVersion(QStringLiteral(KELVARO_VERSION));
    QApplication::setDesktopFileName(QStringLiteral(KELVARO_APP_ID));
    QIcon icon;
    for (int size : {48, 256})
        icon.addFile(QStringLiteral(":/icons/%1/kelvaro.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);
    TSplitViewForm form;
    form.FormCreate();
    form.show();
    // Once the event loop runs, the window is up.
    QTimer::singleShot(0, &form, [&form, &command] {
        command.OpenWorkspace(form);
        command.OpenDevice(form);
    });

    // SIGTERM and SIGINT close the window like its close button, so logs and
    // settings are saved.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, gSignalPipe) == 0) {
        auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &form, [&form] {
            char c;
            ssize_t n = ::read(gSignalPipe[0], &c, 1);
            (void)n;
            form.close();
        });
        struct sigaction sa {};
        sa.sa_handler = OnTerminate;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
    }
    return app.exec();
}
