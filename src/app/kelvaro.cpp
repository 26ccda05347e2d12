// `kelvaro`: the terminal on the command line. Runs without a display.
#include "cli/KvCliMain.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelvaro"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KELVARO_VERSION));
    return KvCliMain(app.arguments().mid(1));
}
