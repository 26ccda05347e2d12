// Helpers of the chart and capture tests: a window with an open port, and
// reading cells back from a written workbook.
#pragma once

#include "chart/KvChartSeries.h"
#include "formats/KvXlsxBook.h"
#include "logview/KvMessage.h"
#include "logview/KvOpenDocument.h"
#include "port/KvComPortObj.h"
#include "support/KvChild.h"
#include "support/KvPrint.h"
#include "support/KvSettle.h"
#include "support/KvWindowFixture.h"

#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include <map>

// Cells of the first sheet: "B1" -> "65"; strings as their shared-string text.
inline std::map<QString, QString> ReadSheet(const QString& file) {
    auto unzip = [&](const char* member) {
        KvChild p;
        p.start(QStringLiteral("unzip"), {QStringLiteral("-p"), file, QLatin1String(member)});
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput());
    };
    QStringList strings;
    const QString shared = unzip("xl/sharedStrings.xml");
    static const QRegularExpression si(QStringLiteral("<t[^>]*>([^<]*)</t>"));
    for (auto it = si.globalMatch(shared); it.hasNext();)
        strings << it.next().captured(1);
    std::map<QString, QString> cells;
    const QString sheet = unzip("xl/worksheets/sheet1.xml");
    // Numbers and shared strings carry <v>; inline strings <is><t>.
    static const QRegularExpression c(
        QStringLiteral("<c "
                       "r=\"([A-Z]+[0-9]+)\"([^>]*)>(?:<f>[^<]*</f>)?(?:<v>([^<]*)</"
                       "v>|<is><t[^>]*>([^<]*)</t></is>)</c>"));
    for (auto it = c.globalMatch(sheet); it.hasNext();) {
        auto m = it.next();
        QString v = m.captured(3);
        if (m.captured(2).contains(QLatin1String("t=\"s\"")))
            v = strings.value(v.toInt());
        else if (m.captured(2).contains(QLatin1String("inlineStr")))
            v = m.captured(4);
        cells[m.captured(1)] = v;
    }
    return cells;
}

// Records documents the program would show instead of launching anything.
struct TOpenRecorder {
    QStringList Opened;
    TOpenRecorder() {
        KvSetOpenDocument([this](const QString& f) { Opened << f; });
    }
    ~TOpenRecorder() { KvSetOpenDocument(nullptr); }
};

// Message boxes shown while it lives.
struct TMessageRecorder {
    QStringList Texts;
    TKvMessageHook Old;
    TMessageRecorder() {
        Old = KvSetMessageHook([this](const QString&, const QString& t) { Texts << t; });
    }
    ~TMessageRecorder() { KvSetMessageHook(Old); }
};

// The window with port 0 open on the main log view.
struct TOpenPort : TWindowFixture {
    TKvComPortObj* Obj = nullptr;
    int Asked = 0;
    QString Answer; // the save dialog's answer; empty cancels
    TOpenRecorder Opener;

    TOpenPort() : TWindowFixture(1) {
        Form->AskSaveFileName = [this](const QString&, const QString&) {
            ++Asked;
            return Answer;
        };
        Select(0);
        Form->Button2Click();
        Obj = Form->GetDeciceByFullName(Name(0));
    }
    QString Path(const QString& name) const { return Dir.filePath(name); }
    // Chooses a receive format in the list as the user does.
    void Choose(int item) {
        Form->ComboBox7->setCurrentIndex(item);
        Form->ComboBox7Change();
    }
    bool Send(const QByteArray& b) {
        const int64_t before = Obj->ComReceiveCount();
        return Ptys[0]->write(b) &&
               QTest::qWaitFor([&] { return Obj->ComReceiveCount() >= before + b.size(); }, 3000);
    }
    QString LogText() const { return Obj->LogMemo()->Text(); }
};

inline QByteArray ReadBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
