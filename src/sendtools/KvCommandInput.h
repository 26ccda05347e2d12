// The one-line command input under the port logs: Enter sends the line with
// the port's line ending, Up and Down walk the port's history, Ctrl+R
// searches it. Keys typed into a watched log view come here, so what is
// typed is sent once and never lands in the received text. A button beside
// it sends to the port shown, or to every open port ticked in its list, each
// with that port's own line ending.
#pragma once

#include "sendtools/KvCommandHistory.h"
#include "sendtools/KvSendTargets.h"

#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;

class TKvCommandInput : public QWidget {
    Q_OBJECT
public:
    explicit TKvCommandInput(QWidget* parent = nullptr);

    // The port the input sends to, by the file that keeps its history and
    // line ending; an empty name detaches it and disables the input.
    void Attach(const QString& fileName);
    QString FileName() const { return FFileName; }
    // Sends a line with the ending's characters after it; true when sent.
    std::function<bool(const QString& line, const QString& ending)> OnSend;
    // The history file could not be written (told once until a write works).
    std::function<void(const QString& reason)> OnSaveFailed;

    // Sending to several ports: the open ports by name, the file of a port's
    // history and ending, the sending itself, and the ports a line did not
    // reach. The port shown is one of them like the others.
    std::function<QStringList()> OpenPorts;
    std::function<QString(const QString& port)> FileOfPort;
    std::function<bool(const QString& port, const QString& line, const QString& ending)> OnSendTo;
    std::function<void(const QStringList& ports)> OnNotSent;
    TKvSendTargets& Targets() { return FTargets; }
    QToolButton* TargetsButton() const { return FTargetsButton; }

    // Typing into `view` goes to the input instead.
    void Watch(QWidget* view);
    // The focus is in the history search (Esc ends it there).
    static bool FocusInSearch();

    const TKvCommandHistory& History() const { return FHistory; }
    QLineEdit* Edit() const { return FEdit; }
    QLineEdit* SearchEdit() const { return FSearch; }
    QComboBox* EndingBox() const { return FEndingBox; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    TKvCommandHistory FHistory;
    QString FFileName;
    QLineEdit* FEdit;
    QComboBox* FEndingBox;
    QToolButton* FTargetsButton;
    TKvSendTargets FTargets;
    QLabel* FSearchLabel;
    QLineEdit* FSearch;
    int FFound = -1;
    QString FBeforeSearch;
    bool FSaveFailed = false;

    void Retranslate();
    void ShowTargets();
    void FillTargetsMenu();
    void SendLine();
    void Store();
    void StartSearch();
    void SearchFrom(int before);
    void EndSearch(bool keep);
};
