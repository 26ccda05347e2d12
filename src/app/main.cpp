// Program entry of Kelvaro64 and Kelvaro32.
#include "shell/KvSplitViewForm.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#ifdef KELVARO_WITH_BRIDGE
#include "KvBridgeTable.h"
#endif

namespace {
int gSignalPipe[2] = {-1, -1};

void OnTerminate(int) {
    // Only async-signal-safe work here: the window closes on the event loop.
    const char c = 1;
    ssize_t n = ::write(gSignalPipe[1], &c, 1);
    (void)n;
}
} // namespace

int main(int argc, char** argv) {
#ifdef KELVARO_WITH_BRIDGE
    KvBridgeProgram = true;
    KvInstallBridge(&Kelvaro260Bridge());
#endif
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelvaro"));
    QApplication::setApplicationDisplayName(QStringLiteral("KELVARO Kelvaro串口终端"));
    TSplitViewForm form;
    form.FormCreate();
    form.show();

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
