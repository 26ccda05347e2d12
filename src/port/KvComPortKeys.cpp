// The port's log view as a terminal: typed characters form a command line
// that Enter or Tab sends; arrows recall earlier commands; Ctrl+C interrupts.
#include "port/KvComPortObj.h"

#include <QPointer>

#include <algorithm>

namespace {

// Position from 1 of `what` in `line`; 0 when absent or when `what` is empty.
qsizetype PosOf(const QString& what, const QString& line) {
    if (what.isEmpty())
        return 0;
    return line.indexOf(what) + 1;
}

bool HistoryHas(const QStringList& history, const QString& entry) {
    for (const QString& h : history)
        if (h.compare(entry, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

void TKvComPortObj::InstallKeyHandlers() {
    TKvLogView* view = FLogMemo.data();
    if (!view)
        return;
    // The view may outlive this port object (the main log view does), and may
    // pass to another port; only its present port acts on its keys.
    QPointer<TKvComPortObj> self(this);
    view->OnKeyDown = [self, view](int& key, Qt::KeyboardModifiers mods) {
        if (self && self->LogMemo() == view)
            self->LogMemoKeyDown(key, mods);
    };
    view->OnKeyPress = [self, view](QChar& ch) {
        if (self && self->LogMemo() == view)
            self->LogMemoKeyPress(ch);
    };
}

void TKvComPortObj::LogMemoKeyPress(QChar& key) {
    TKvLogView* view = FLogMemo.data();
    if (!view || !Connected())
        return;
    // Typing always goes to the end of the text.
    const qsizetype rememberedLine = view->CaretLine();
    const qsizetype lastSegment = view->Store().SegmentCount() - 1;
    if (view->CaretLine() != lastSegment) {
        view->CaretToEnd();
        view->ScrollToLastLine();
    }
    const int sendFormat = FSendFormat;

    if (key == QChar(13)) {
        view->Add(QString());
        if (view->ReadOnly() || TrimControl(FCommadLineStr).isEmpty()) {
            view->SetReadOnly(false);
            VeskComSendData_Terminal(QString(), sendFormat);
            view->Trim();
            view->CaretToEnd();
            key = QChar(0);
            return;
        }
        VeskComSendData_Terminal(TrimControl(FCommadLineStr), sendFormat);
        FPreCommadLineStr = FCommadLineStr;
        if (!HistoryHas(FCommandHistory, FCommadLineStr)) {
            FCommandHistory.append(FCommadLineStr);
            FCommandHistoryIndex = int32_t(FCommandHistory.size() - 1);
        }
        FCommadLineStr.clear();
        return;
    }

    if (key == QChar(9)) {
        if (!FCommadLineStr.isEmpty()) {
            QString line = view->Line(rememberedLine);
            const qsizetype at = line.indexOf(FCommadLineStr);
            if (at >= 0) {
                line.remove(at, FCommadLineStr.size());
                view->PutLine(rememberedLine, line);
            }
        }
        VeskComSendData_Terminal(TrimControl(FCommadLineStr) + QChar(9), sendFormat);
        FPreCommadLineStr = FCommadLineStr;
        FCommadLineStr.clear();
        key = QChar(0);
    } else if (key == QChar(8)) {
        const qsizetype caretLine = view->CaretLine();
        const QString line = view->Line(caretLine);
        const qsizetype prompt = TrimControl(FLastLineStr).size();
        const qsizetype c = PosOf(TrimControl(FCommadLineStr), line);
        const qsizetype p = PosOf(TrimControl(FPreCommadLineStr), line);
        view->CaretToEnd();
        if (p > 0) {
            view->PutLine(caretLine, TrimControl(line));
            FPreCommadLineStr.chop(1);
        } else if (c > 0 && !FCommadLineStr.isEmpty() && FCommadLineStr.at(0) != QChar(0)) {
            FCommadLineStr.chop(1);
            if (c <= prompt)
                key = QChar(0);
        } else {
            key = QChar(0);
        }
        return;
    }

    if (FCommadLineStr.isEmpty()) {
        const qsizetype caretLine = view->CaretLine();
        view->PutLine(caretLine, TrimControl(view->Line(caretLine)));
    }
    view->CaretToEnd();
    FCommadLineStr.append(key);
}

void TKvComPortObj::LogMemoKeyDown(int& key, Qt::KeyboardModifiers mods) {
    TKvLogView* view = FLogMemo.data();
    if (!view)
        return;
    if (key == Qt::Key_Left || key == Qt::Key_Up || key == Qt::Key_Right || key == Qt::Key_Down) {
        const qsizetype last = std::max<qsizetype>(0, view->Count() - 1);
        QString lastLine = view->Line(last);
        // Each press recalls the entry at the index and steps one older; past
        // the oldest it wraps to the newest.
        const int32_t count = int32_t(FCommandHistory.size());
        if (FCommandHistoryIndex < 0 || FCommandHistoryIndex >= count)
            FCommandHistoryIndex = count - 1;
        if (count == 0) {
            FCommandHistoryIndex = 0;
            key = 0;
            return;
        }
        if (lastLine.size() > FLastLineStr.size())
            lastLine.truncate(FLastLineStr.size());
        view->PutLine(last, lastLine + FCommandHistory.at(FCommandHistoryIndex));
        --FCommandHistoryIndex;
        key = 0;
        return;
    }
    const Qt::KeyboardModifiers held = mods & ~Qt::KeypadModifier;
    if (key == Qt::Key_C && held == Qt::ControlModifier && Connected()) {
        const uint8_t interrupt = 0x03;
        VeskComSendBuffer(&interrupt, 1);
    }
}
