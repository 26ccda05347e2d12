// Program entry of Kelvaro64 and Kelvaro32.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelvaro"));
    QMainWindow w;
    w.setWindowTitle(QStringLiteral("Kelvaro"));
    w.setCentralWidget(new QLabel(QStringLiteral("Kelvaro"), &w));
    w.resize(1228, 664);
    w.show();
    return app.exec();
}
