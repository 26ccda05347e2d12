/*
 * Writes several chart series as one table with a shared X column, to a CSV file or to a workbook
 * sheet. Both writers draw their rows from one merge that keeps a position in each series and
 * steps through them by rising key. The cells it hands out point into the series' own containers,
 * so these must stay alive and unchanged until the export ends. Failures come back as false, with
 * the reason if the caller passed somewhere to put it.
 */
#include "chart/KvSeriesExport.h"

#include "formats/KvSaveFile.h"
#include "formats/KvXlsxBook.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <charconv>
#include <limits>

namespace {
const QString kKeyHeader = QStringLiteral("X");

// Quotes a field just when a comma, quote or line break would split it: a"b,c is written as
// "a""b,c".
void AppendCsvText(QByteArray& out, const QString& text) {
    const bool quote = text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
                       text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
    QByteArray utf8 = text.toUtf8();
    if (!quote) {
        out += utf8;
        return;
    }
    utf8.replace("\"", "\"\"");
    out += '"';
    out += utf8;
    out += '"';
}

void AppendCsvNumber(QByteArray& out, double v) {
    // The shortest text that reads back as the same number.
    char buf[32];
    // to_chars ignores the locale, so the decimal sign is a point and can't clash with the
    // separating comma. The shortest form of a double fits well within 32 characters.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr - buf);
}
} // namespace

TKvSeriesRows::TKvSeriesRows(const std::vector<TKvExportColumn>& columns) {
    for (const TKvExportColumn& c : columns) {
        FAt.push_back(c.Data->constBegin());
        FEnd.push_back(c.Data->constEnd());
    }
}

// Merges the series: keys 1, 2, 2 in one and 2, 3 in another give four rows, 1, 2, 2 and 3, and
// the first row at 2 has both cells filled.
bool TKvSeriesRows::Next(double& key, std::vector<const double*>& cells) {
    cells.assign(FAt.size(), nullptr);
    bool any = false;
    key = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < FAt.size(); ++i)
        if (FAt[i] != FEnd[i]) {
            key = std::min(key, FAt[i]->key);
            any = true;
        }
    if (!any)
        return false;
    // The match is exact, so keys that differ in the last bit get separate rows. A series moves on
    // by one point at most, which is why its repeated keys spill into further rows.
    for (size_t i = 0; i < FAt.size(); ++i)
        if (FAt[i] != FEnd[i] && FAt[i]->key == key) {
            cells[i] = &FAt[i]->value;
            ++FAt[i];
        }
    return true;
}

QString KvExportFilter(const QString& lang) {
    return lang == QLatin1String("CN")
               ? QStringLiteral(".xlsx Excel 工作簿|.xlsx|.csv CSV 文件|.csv|*.* 所有文件|*.*")
               : QStringLiteral(".xlsx Excel workbook|.xlsx|.csv CSV file|.csv|*.* All files|*.*");
}

// completeBaseName cuts just the last suffix: run.1.xlsx gives run.1.csv.
QString KvCsvBeside(const QString& workbook) {
    const QFileInfo fi(workbook);
    return fi.dir().filePath(fi.completeBaseName() + QStringLiteral(".csv"));
}

bool KvWriteSeriesCsv(const QString& fileName, const std::vector<TKvExportColumn>& columns,
                      QString* error) {
    // Written aside and renamed: a failure never leaves half a file.
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    QByteArray out;
    AppendCsvText(out, kKeyHeader);
    for (const TKvExportColumn& c : columns) {
        out += ',';
        AppendCsvText(out, c.Name);
    }
    out += "\r\n";
    TKvSeriesRows rows(columns);
    double key;
    std::vector<const double*> cells;
    while (rows.Next(key, cells)) {
        AppendCsvNumber(out, key);
        for (const double* v : cells) {
            out += ',';
            if (v)
                AppendCsvNumber(out, *v);
        }
        out += "\r\n";
        // Hands the text over in pieces of about 1 MiB, so memory doesn't grow with the length of
        // the series.
        if (out.size() >= 1 << 20) {
            if (!KvWriteAll(f, out.constData(), out.size()))
                break;
            out.resize(0);
        }
    }
    // commit() alone misses a short write or a failed flush of buffered bytes.
    if (!KvWriteAll(f, out.constData(), out.size())) {
        if (error)
            *error = f.errorString();
        // After cancelWriting, commit discards the temporary file and leaves an existing target as
        // it was. The reason is read before these calls.
        f.cancelWriting();
        f.commit();
        return false;
    }
    if (!f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

bool KvWriteSeriesBook(TKvXlsxBook& book, const std::vector<TKvExportColumn>& columns,
                       QString* error) {
    try {
        book.SetCellText(1, 1, kKeyHeader);
        for (size_t i = 0; i < columns.size(); ++i)
            book.SetCellText(1, int(i) + 2, columns[i].Name);
        TKvSeriesRows rows(columns);
        double key;
        std::vector<const double*> cells;
        for (qint64 row = 2; rows.Next(key, cells); ++row) {
            // Tested after a row was fetched, so data that ends exactly on the last sheet row
            // still succeeds. Rows written before the limit stay in the book.
            if (row > TKvXlsxBook::kMaxRows) {
                if (error)
                    *error = QStringLiteral("a sheet holds %1 rows; the CSV file has them all")
                                 .arg(TKvXlsxBook::kMaxRows);
                return false;
            }
            book.SetCellValue(row, 1, key);
            for (size_t i = 0; i < cells.size(); ++i)
                if (cells[i])
                    book.SetCellValue(row, int(i) + 2, *cells[i]);
        }
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromLocal8Bit(e.what());
        return false;
    }
    return true;
}
