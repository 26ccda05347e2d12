// The context menu of a log view: Copy, Select All, Find…, Save As… and Clear.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QMenu;
class QPoint;
class TKvLogView;

class TKvLogMenu : public QObject {
    Q_OBJECT
public:
    // The menu of `view` (made on first use); it lives as long as the view.
    static TKvLogMenu* Of(TKvLogView* view);

    // The menu in the captions' current language, its actions named
    // "Copy", "SelectAll", "Find", "SaveAs" and "Clear".
    std::unique_ptr<QMenu> Build();
    void Popup(const QPoint& globalPos);

    void Copy();
    void SelectAll();
    // Opens the view's find bar.
    void Find();
    // Asks for a file and saves the whole log there; false when cancelled
    // or the file could not be written (the user is told why).
    bool SaveAs();
    void Clear();
    // The whole log into `path` in the code page of saved port logs; the
    // file is replaced only once it is complete.
    bool SaveTo(const QString& path, QString* error) const;

    // Adds the commands of the view's port to the menu being built.
    std::function<void(QMenu* menu)> OnBuild;
    // What Clear does (the clear button's work for the view's port); the
    // view is emptied when unset.
    std::function<void()> OnClear;
    // Asks for the file to save to; tests answer it. Empty: cancelled.
    std::function<QString(const QString& suggested)> AskFileName;
    // Where Save As starts.
    QString SaveFolder;

private:
    explicit TKvLogMenu(TKvLogView* view);
    QPointer<TKvLogView> FView;
};
