/*
 * Bounds pasted or dropped text line by line before it enters the box; text that needs no cut goes
 * through the base class unchanged.
 */
#include "sendtools/KvSendBox.h"

#include <QMimeData>

int KvClipLongLines(QString& text, qsizetype bound) {
    int cut = 0;
    QString out;
    qsizetype start = 0;
    // The `<=` gives the empty piece after a final line break its own pass; start then becomes
    // size + 1 and the loop ends.
    while (start <= text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        const qsizetype length = end - start;
        if (length > bound)
            ++cut;
        out += QStringView(text).mid(start, std::min(length, bound));
        if (end < text.size())
            out += QLatin1Char('\n');
        start = end + 1;
    }
    if (cut > 0)
        text = out;
    return cut;
}

void TKvSendBox::insertFromMimeData(const QMimeData* source) {
    if (!source || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    QString text = source->text();
    const int cut = KvClipLongLines(text, kMaxLine);
    if (cut == 0) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    insertPlainText(text);
    if (OnClipped)
        OnClipped(cut);
}
