/*
 * Writes numbers and text into the single sheet of an xlsx workbook through libxlsxwriter. Create
 * returns a started book, the cell setters fill it, and Complete closes it and produces the file;
 * the destructor does so if nobody has. FBook doubles as the state: once it is null, setters throw
 * and Complete has nothing left to do.
 */
#include "formats/KvXlsxBook.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <xlsxwriter.h>

std::unique_ptr<TKvXlsxBook> TKvXlsxBook::Create(const QString& fileName, QString* error) {
    // libxlsxwriter opens the file only when it finishes; find out now.
    {
        QFile probe(fileName);
        const bool existed = probe.exists();
        // Append mode leaves an existing workbook's content alone. Opening creates a missing file,
        // so existed is read beforehand and a file made by the probe is removed again.
        if (!probe.open(QIODevice::WriteOnly | QIODevice::Append)) {
            if (error)
                *error = probe.errorString();
            return nullptr;
        }
        probe.close();
        if (!existed)
            probe.remove();
    }
    std::unique_ptr<TKvXlsxBook> book(new TKvXlsxBook);
    book->FFileName = fileName;
    lxw_workbook_options opt{};
    // Rows left behind go to a temporary file, which keeps memory flat but requires cells to
    // arrive in ascending row order.
    opt.constant_memory = LXW_TRUE;
    opt.use_zip64 = LXW_TRUE;
    const QByteArray path = QFile::encodeName(fileName);
    book->FBook = workbook_new_opt(path.constData(), &opt);
    if (book->FBook)
        book->FSheet = workbook_add_worksheet(book->FBook, nullptr);
    if (!book->FBook || !book->FSheet) {
        if (error)
            *error = QStringLiteral("cannot start a workbook (temporary files)");
        return nullptr;
    }
    return book;
}

TKvXlsxBook::~TKvXlsxBook() {
    Complete(nullptr);
}

void TKvXlsxBook::SetCellValue(qint64 row, int column, double value) {
    if (!FBook)
        throw std::runtime_error("the workbook is already complete");
    // Checked before the casts below: the library's column type has 16 bits, so column 65537 would
    // wrap round to the first.
    if (row < 1 || row > kMaxRows || column < 1 || column > 16384)
        throw std::runtime_error("the sheet has no more rows");
    lxw_error e =
        worksheet_write_number(FSheet, lxw_row_t(row - 1), lxw_col_t(column - 1), value, nullptr);
    if (e != LXW_NO_ERROR)
        throw std::runtime_error(lxw_strerror(e));
}

void TKvXlsxBook::SetCellText(qint64 row, int column, const QString& text) {
    if (!FBook)
        throw std::runtime_error("the workbook is already complete");
    if (row < 1 || row > kMaxRows || column < 1 || column > 16384)
        throw std::runtime_error("the sheet has no more rows");
    const QByteArray utf8 = text.toUtf8();
    lxw_error e = worksheet_write_string(FSheet, lxw_row_t(row - 1), lxw_col_t(column - 1),
                                         utf8.constData(), nullptr);
    // Text beyond the library's limit for a cell ends up here as an exception.
    if (e != LXW_NO_ERROR)
        throw std::runtime_error(lxw_strerror(e));
}

bool TKvXlsxBook::Complete(QString* error) {
    if (!FBook)
        return true;
    lxw_workbook* book = FBook;
    // Cleared so that an error left by earlier code is not reported as the reason for this one.
    errno = 0;
    // The library frees the workbook even when closing fails, so the pointers are dropped first
    // and a second close cannot happen.
    FBook = nullptr;
    FSheet = nullptr;
    lxw_error e = workbook_close(book);
    if (e == LXW_NO_ERROR)
        return true;
    if (error) {
        *error = QString::fromLocal8Bit(lxw_strerror(e));
        if (errno != 0 && e == LXW_ERROR_CREATING_XLSX_FILE)
            *error += QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno));
    }
    return false;
}
