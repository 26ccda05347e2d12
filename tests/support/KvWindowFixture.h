// The main window over real pseudo-terminals listed through KELVARO_EXTRA_PORTS
// and a temporary data directory.
#pragma once

#include "shell/KvSplitViewForm.h"
#include "support/KvPty.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

struct TWindowFixture {
    QTemporaryDir Dir;
    std::vector<std::unique_ptr<KvPty>> Ptys;
    std::unique_ptr<TSplitViewForm> Form;
    QStringList Paths;

    // `links`: names in Dir linked to the ports in turn (empty: the port's own
    // path); `later`: names in Dir listed as ports that do not exist yet.
    explicit TWindowFixture(int ports = 1, const QStringList& links = {},
                            const QStringList& later = {}) {
        qputenv("KELVARO_DATA_DIR", Dir.filePath(QStringLiteral("data")).toLocal8Bit());
        qputenv("HOME", Dir.path().toLocal8Bit());
        QStringList paths;
        for (int k = 0; k < ports; ++k) {
            Ptys.push_back(std::make_unique<KvPty>());
            QString path = Ptys.back()->slavePath();
            if (k < links.size() && !links[k].isEmpty()) {
                const QString link = Dir.filePath(links[k]);
                QFile::link(path, link);
                path = link;
            }
            paths << path;
        }
        Paths = paths;
        for (const QString& name : later)
            paths << Dir.filePath(name);
        qputenv("KELVARO_EXTRA_PORTS", paths.join(QLatin1Char(':')).toLocal8Bit());
        StartWindow();
    }
    // A window as a user starts it, after the one before (if any) is closed.
    void StartWindow() {
        if (Form)
            Form->close();
        Form = std::make_unique<TSplitViewForm>();
        Form->FormCreate();
        Form->CheckBox1->setChecked(false);
        Form->show();
    }
    ~TWindowFixture() {
        if (Form)
            Form->close();
        qunsetenv("KELVARO_EXTRA_PORTS");
    }
    // The machine may list serial ports of its own before ours.
    int Index(int k) const {
        return Form->ComboBoxEx1->findText(QStringLiteral("Virtual Serial Port (") + Paths[k] +
                                           QLatin1Char(')'));
    }
    QString Name(int k) const { return Form->ComboBoxEx1->itemText(Index(k)); }
    void Select(int k) {
        Form->ComboBoxEx1->setCurrentIndex(Index(k));
        Form->ComboBoxEx1Change();
    }
    QString PageName(int k) const { return Form->Notebook2->widget(k)->objectName(); }
    // A port's part of a log view: from its opening line on, as its log file holds it.
    static QString FromOpening(const QString& text, const QString& fullName) {
        const qsizetype at =
            text.lastIndexOf(QStringLiteral("Device ") + fullName + QStringLiteral(" Was Opened."));
        return at < 0 ? QStringLiteral("<no opening>") : text.mid(at);
    }
    QString ReadFile(const QString& path) const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll())
                                           : QStringLiteral("<missing>");
    }
};
