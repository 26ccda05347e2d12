// Several chart series side by side, for the spreadsheet and CSV export:
// a key column, then one column per series.
#pragma once

#include <qcustomplot.h>

#include <QString>

#include <vector>

class TKvXlsxBook;

struct TKvExportColumn {
    QString Name;
    const QCPGraphDataContainer* Data;
};

// The rows of the columns by rising key. Points of different series with
// the same key share a row; a series with several points at one key takes
// as many rows.
class TKvSeriesRows {
public:
    explicit TKvSeriesRows(const std::vector<TKvExportColumn>& columns);
    // The next row; cells[i] is null where series i has no point. False at the end.
    bool Next(double& key, std::vector<const double*>& cells);

private:
    std::vector<QCPGraphDataContainer::const_iterator> FAt, FEnd;
};

// The save dialog's filter of the export ("description|pattern|..."): the
// workbook first, then CSV, in the interface language ("CN" or English).
QString KvExportFilter(const QString& lang);

// The CSV file beside a workbook: same folder and base name.
QString KvCsvBeside(const QString& workbook);
// Header "X" and the names, then the rows; false with the reason when the
// file cannot be written.
bool KvWriteSeriesCsv(const QString& fileName, const std::vector<TKvExportColumn>& columns,
                      QString* error);
// The same into the workbook's sheet; rows beyond what a sheet holds are
// left out, and so reported.
bool KvWriteSeriesBook(TKvXlsxBook& book, const std::vector<TKvExportColumn>& columns,
                       QString* error);
