// The spreadsheet application's stand-in: a workbook written into a file with
// libxlsxwriter, one sheet, rows in rising order (constant memory).
#pragma once

#include "formats/KvExcelApp.h"

#include <QString>

#include <memory>

struct lxw_workbook;
struct lxw_worksheet;

class TKvXlsxBook : public TKvExcelApp {
public:
    // Checks that the file can be written and starts an empty workbook; the
    // file is written when the workbook is completed.
    static std::unique_ptr<TKvXlsxBook> Create(const QString& fileName, QString* error);
    ~TKvXlsxBook() override;
    TKvXlsxBook(const TKvXlsxBook&) = delete;
    TKvXlsxBook& operator=(const TKvXlsxBook&) = delete;

    void SetCellValue(qint64 row, int column, double value) override;
    void SetCellText(qint64 row, int column, const QString& text);
    bool Complete(QString* error) override;
    QString FileName() const override { return FFileName; }
    bool Completed() const { return FBook == nullptr; }

    static constexpr qint64 kMaxRows = 1048576;

private:
    TKvXlsxBook() = default;
    QString FFileName;
    lxw_workbook* FBook = nullptr;
    lxw_worksheet* FSheet = nullptr;
};
