// The block-send box: a text box whose lines stay short enough to lay out. A
// line of megabytes would keep the window busy for seconds at every change,
// so pasted or dropped lines beyond the bound are cut there, and the owner
// says so.
#pragma once

#include <QPlainTextEdit>

#include <functional>

// Cuts every line of `text` longer than `bound` characters to `bound`;
// returns how many were cut.
int KvClipLongLines(QString& text, qsizetype bound);

class TKvSendBox : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxLine = 32 * 1024;
    explicit TKvSendBox(QWidget* parent = nullptr) : QPlainTextEdit(parent) {}
    // Told how many lines were cut.
    std::function<void(int lines)> OnClipped;

protected:
    void insertFromMimeData(const QMimeData* source) override;
};
