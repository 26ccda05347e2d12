// What a live spreadsheet capture needs of the spreadsheet application.
#pragma once

#include <QString>

class TKvExcelApp {
public:
    virtual ~TKvExcelApp() = default;
    // Puts a number into (row, column) of the active sheet; rows and columns
    // count from 1. Raises std::runtime_error when the workbook cannot take it.
    virtual void SetCellValue(qint64 row, int column, double value) = 0;
    // Finishes the workbook so that it can be read; false with the reason
    // when it cannot be written. Later calls do nothing and answer true.
    virtual bool Complete(QString* error) = 0;
    // The file the workbook goes to.
    virtual QString FileName() const = 0;
};
