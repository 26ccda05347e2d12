// Capture of received data to files, the shared save dialog and the
// spreadsheet export of the chart.
#include "chart/KvChartSeries.h"
#include "chart/KvSeriesExport.h"
#include "formats/KvXlsxBook.h"
#include "logview/KvOpenDocument.h"
#include "shell/KvSplitViewForm.h"

#include <QFileDialog>
#include <QFileInfo>

#include <memory>

const QString TSplitViewForm::SaveDialog1Filter = QStringLiteral(
    ".txt 文本文件 |.txt|.log 日志文件|.log|.xls 2003 Excell 文件|.xls|.xlsx 新版Excell "
    "文件|.xlsx|.dat|.dat|.bin|.bin|.hex|.hex|.vzq Kelvaro 加密文件|.vzq|*.* 所有文件|*.*");
const QString TSplitViewForm::SaveDialog1DefaultExt = QStringLiteral(".txt");

namespace {
// The last suffix decides, in any letter case, so the old .xls counts as a workbook too.
bool IsWorkbookName(const QString& name) {
    const QString ext = QFileInfo(name).suffix().toLower();
    return ext == QLatin1String("xls") || ext == QLatin1String("xlsx");
}
// For these names ComboBox7Change opens no stream and just records the name.
bool IsTextName(const QString& name) {
    const QString ext = QFileInfo(name).suffix().toLower();
    return ext == QLatin1String("txt") || ext == QLatin1String("log");
}

// The description|pattern pairs as the file dialog takes them.
QStringList DialogFilters(const QString& filter) {
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    // Takes the parts two at a time, and a last one without a partner is dropped. The pair
    // "CSV|.csv" becomes "CSV (*.csv)", while "*.*" has no leading point and stays as it is.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString pattern = parts[i + 1].trimmed();
        if (pattern.startsWith(QLatin1Char('.')))
            pattern.prepend(QLatin1Char('*'));
        out << parts[i].trimmed() + QStringLiteral(" (") + pattern + QLatin1Char(')');
    }
    return out;
}
} // namespace

// Returns an empty string on cancel, and then the remembered name is left alone. A set
// AskSaveFileName takes the place of the dialog, but its answer goes through the same checks.
QString TSplitViewForm::ShowSaveDialog1(const QString& defaultExt, const QString& filter) {
    QString name;
    if (AskSaveFileName) {
        name = AskSaveFileName(filter, defaultExt);
    } else {
        QFileDialog dlg(this);
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setNameFilters(DialogFilters(filter));
        dlg.setDefaultSuffix(defaultExt.mid(1));
        if (!FSaveDialog1FileName.isEmpty())
            dlg.selectFile(FSaveDialog1FileName);
        if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty())
            name = dlg.selectedFiles().first();
    }
    if (name.trimmed().isEmpty())
        return QString();
    // A name typed without an extension gets the default one.
    if (QFileInfo(name).suffix().isEmpty())
        name += defaultExt;
    // The name preselects the file in the next dialog, and Button14Click tests it to tell whether
    // the last choice was a workbook.
    FSaveDialog1FileName = name;
    return name;
}

// Applies the chosen receive format to the current port. For rfFile without an open stream it
// first asks for a name, whose suffix picks the target: a workbook, a plain text name, or a raw
// file stream.
void TSplitViewForm::ComboBox7Change() {
    TKvComPortObj* obj = CurrentPortObj();
    if (!obj)
        return;
    if (ComboBox7->currentIndex() == rfFile && !obj->FileStream()) {
        const QString name = ShowSaveDialog1();
        if (name.isEmpty()) {
            // A cancelled dialog falls back to rfAscii, and the update at the end then runs with
            // that choice.
            ComboBox7->setCurrentIndex(rfAscii);
        } else {
            if (IsWorkbookName(name)) {
                QString reason;
                std::unique_ptr<TKvXlsxBook> book = TKvXlsxBook::Create(name, &reason);
                if (book) {
                    obj->ExcelApp = std::move(book);
                } else {
                    obj->ExcelApp.reset();
                    obj->Log(QStringLiteral("Do not find Excel Application "));
                    obj->Log(QStringLiteral("Can not write ") + name + QStringLiteral(": ") +
                             reason);
                }
            } else if (!IsTextName(name)) {
                // Truncate empties an existing file at once. The port takes over the stream after
                // a successful open, so a failure leaves its current state untouched.
                auto f = std::make_unique<QFile>(name);
                if (!f->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                    // The port keeps its format; the list shows it again.
                    obj->Log(QStringLiteral("Can not create ") + name + QStringLiteral(": ") +
                             f->errorString());
                    ComboBox7->setCurrentIndex(obj->ReceiveFormat());
                    // Leaves before UpdateKvComPortObjAtrribute, since the list is back at the
                    // format the port already has.
                    return;
                }
                obj->SetFileStream(std::move(f));
            }
            obj->Log(QStringLiteral("Data file save to ") + name);
            obj->SetFileStreamName(TrimControl(name));
        }
    }
    if (ComboBox7->currentIndex() == rfGraphic)
        CharAttachSeries(obj);
    UpdateKvComPortObjAtrribute();
}

// Setting the index by program doesn't raise activated, so the handler has to be called by hand.
void TSplitViewForm::Button13Click() {
    ComboBox7->setCurrentIndex(rfFile);
    ComboBox7Change();
}

// Switches the format to rfAscii first, then drops the file name and the stream. Once the stream
// is gone, choosing rfFile asks for a name again.
void TSplitViewForm::Button14Click() {
    TKvComPortObj* obj = CurrentPortObj();
    if (!obj)
        return;
    ComboBox7->setCurrentIndex(rfAscii);
    ComboBox7Change();
    obj->SetFileStreamName(QString());
    if (!IsWorkbookName(FSaveDialog1FileName))
        obj->SetFileStream(nullptr);
}

void TSplitViewForm::Button20Click() {
    // The export is always a workbook: a name without a suffix must not end up a text file.
    const QString name = ShowSaveDialog1(QStringLiteral(".xlsx"), KvExportFilter(UILanguage));
    if (name.isEmpty())
        return;
    // The plot's own export gets the first try. Just when it declines are the points of the
    // chart's first series written here as two columns, X and Y.
    if (PlotExport(name))
        return;
    // Whatever goes wrong ends the export without a word; what was written stays.
    std::unique_ptr<TKvXlsxBook> book = TKvXlsxBook::Create(name, nullptr);
    if (!book)
        return;
    try {
        book->SetCellText(1, 1, QStringLiteral("X"));
        book->SetCellText(1, 2, QStringLiteral("Y"));
        if (TKvChartSeries* s = CharGetSeries2(0)) {
            // Row 1 holds the headers, so the points start at row 2, in the container's order of
            // rising key.
            qint64 row = 2;
            for (auto it = s->Data()->constBegin(); it != s->Data()->constEnd(); ++it, ++row) {
                book->SetCellValue(row, 1, it->key);
                book->SetCellValue(row, 2, it->value);
            }
        }
    } catch (const std::exception&) {
    }
    // Reached after an exception as well, so the rows written up to then are still saved. The
    // document is opened just when completing the book succeeded.
    if (book->Complete(nullptr))
        KvOpenDocument(name);
}
