// Test entry: a QApplication (offscreen unless told otherwise) around GoogleTest.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen screen is 800 x 600 unless configured; the window fits
    // itself into its screen, so tests get one of a desktop's size.
    QString config;
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen") {
        config = QDir::temp().filePath(
            QStringLiteral("kelvaro-test-screen-%1.json").arg(QCoreApplication::applicationPid()));
        QFile f(config);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            f.write(R"({"screens":[{"name":"Test","x":0,"y":0,"width":1920,"height":1200,)"
                    R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})");
            f.close();
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
        }
    }
    QApplication app(argc, argv);
    if (!config.isEmpty()) {
        QFile::remove(config);
        // Child processes of the tests start with the plain platform again.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
