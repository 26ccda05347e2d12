// "Merged view": a page that shows the lines of the ports the user ticks in
// one timeline, in the order their bytes were read, with find, a filter and
// Save As. It reads the ports' own logs; a port that closes leaves it and
// comes back when it opens again while it stays ticked.
#pragma once

#include "logmodel/KvMergedTimeline.h"
#include "logview/KvMergedView.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <map>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QTimer;
class QWidget;
class TKvComPortObj;
class TKvLogView;

class TKvMergedCommand : public QObject {
    Q_OBJECT
public:
    struct THost {
        std::function<std::vector<TKvComPortObj*>()> OpenPorts;
        // The page goes into the tabs and is shown; or leaves them.
        std::function<void(QWidget* page)> AddPage;
        std::function<void(QWidget* page)> RemovePage;
        std::function<void(const QString& line)> Log;
        // The logs' font and colours, which the view takes.
        std::function<TKvLogView*()> LookOf;
    };
    TKvMergedCommand(QObject* parent, THost host);
    ~TKvMergedCommand() override;

    // Adds "Merged view" (named "MergedView").
    void AddTo(QMenu* menu);
    void Show();
    void Close();
    QWidget* Page() const { return FPage.data(); }
    TKvMergedView* View() const { return FView.data(); }
    const TKvMergedTimeline& Timeline() const { return FTimeline; }

    // The ports ticked, by full name; ticking ports opens the view.
    QStringList Ports() const { return FWanted; }
    void SetPorts(const QStringList& ports);
    void SetTicked(const QString& port, bool on);

    // Takes in what the ports' logs gained; the timer does this while the view is open.
    void Tick();
    // Asks for the file Save As writes (the dialog, unless a test answers).
    std::function<QString()> AskFile;

private:
    THost FHost;
    TKvMergedTimeline FTimeline;
    QStringList FWanted;
    struct TSource {
        int Id = 0;
        QPointer<TKvLogView> View;
    };
    std::map<QString, TSource> FSources; // by full name, lower case
    // The window may take the page down first, as it closes.
    QPointer<QWidget> FPage;
    QPointer<TKvMergedView> FView;
    QComboBox* FMode = nullptr;
    QLineEdit* FFilter = nullptr;
    QLineEdit* FFind = nullptr;
    QLabel* FCount = nullptr;
    QTimer* FTimer = nullptr;
    void Build();
    void FilterChanged();
    void FindNext(bool forward);
    void SaveAsked();
    void FillPortsMenu(QMenu* menu);
};
