// The list of network ports the user added: rfc2217://HOST:PORT or
// tcp://HOST:PORT, listed after the local devices.
#pragma once

#include <QDialog>
#include <QStringList>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class TKvNetworkPortsDialog : public QDialog {
    Q_OBJECT
public:
    TKvNetworkPortsDialog(const QStringList& urls, const QString& lang, QWidget* parent = nullptr);
    QStringList Urls() const;
    // Adds the address typed in; false (and the reason shown) when it is no
    // network port's address or already listed.
    bool AddTyped();
    void RemoveSelected();

    QListWidget* List;
    QLineEdit* Address;
    QPushButton* Add;
    QPushButton* Remove;
    QLabel* Problem;

private:
    bool FEnglish;
};

// "Network Ports..." in the language shown.
QString NetworkPortsCaption(const QString& lang);
// What the open button adds while a network port connects.
QString ConnectingCaption(const QString& lang);
