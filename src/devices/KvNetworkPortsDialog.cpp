/*
 * Lets the user edit a list of network port addresses. The list widget holds the only copy: the
 * constructor fills it, AddTyped and RemoveSelected change it, and Urls reads it back in the order
 * shown. OK and Cancel only close the dialog with their result, so whoever opened it must check
 * that before using Urls.
 */
#include "devices/KvNetworkPortsDialog.h"

#include "net/KvNetLink.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

// Any language but EN gives Chinese here, while ConnectingCaption below gives English for any but
// CN.
QString NetworkPortsCaption(const QString& lang) {
    return lang == QLatin1String("EN") ? QStringLiteral("Network Ports...")
                                       : QStringLiteral("网络串口...");
}

QString ConnectingCaption(const QString& lang) {
    return lang == QLatin1String("CN") ? QStringLiteral("正在连接") : QStringLiteral("connecting");
}

TKvNetworkPortsDialog::TKvNetworkPortsDialog(const QStringList& urls, const QString& lang,
                                             QWidget* parent)
    : QDialog(parent), FEnglish(lang == QLatin1String("EN")) {
    setObjectName(QStringLiteral("NetworkPortsDialog"));
    setWindowTitle(FEnglish ? QStringLiteral("Network Ports") : QStringLiteral("网络串口"));
    List = new QListWidget(this);
    List->addItems(urls);
    Address = new QLineEdit(this);
    Address->setPlaceholderText(QStringLiteral("rfc2217://host:port  tcp://host:port"));
    Add = new QPushButton(FEnglish ? QStringLiteral("Add") : QStringLiteral("添加"), this);
    Remove = new QPushButton(FEnglish ? QStringLiteral("Remove") : QStringLiteral("删除"), this);
    Problem = new QLabel(this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* row = new QHBoxLayout;
    row->addWidget(Address, 1);
    row->addWidget(Add);
    auto* col = new QVBoxLayout(this);
    col->addWidget(List, 1);
    col->addWidget(Remove, 0, Qt::AlignRight);
    col->addLayout(row);
    col->addWidget(Problem);
    col->addWidget(buttons);
    connect(Add, &QPushButton::clicked, this, [this] { AddTyped(); });
    connect(Remove, &QPushButton::clicked, this, [this] { RemoveSelected(); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Enter adds the address typed; OK closes the list.
    for (QAbstractButton* b : buttons->buttons())
        if (auto* p = qobject_cast<QPushButton*>(b))
            p->setAutoDefault(false);
    Add->setDefault(true);
    Address->setFocus();
}

QStringList TKvNetworkPortsDialog::Urls() const {
    QStringList out;
    for (int k = 0; k < List->count(); ++k)
        out << List->item(k)->text();
    return out;
}

// Adds the address in the form Url() gives, not as typed, and compares that form with the list, so
// spellings that parse to the same Url() count as duplicates. On failure the typed text stays for
// correcting.
bool TKvNetworkPortsDialog::AddTyped() {
    const std::optional<TKvNetAddress> a = TKvNetAddress::Parse(Address->text());
    if (!a) {
        Problem->setText(FEnglish
                             ? QStringLiteral("Write rfc2217://HOST:PORT or tcp://HOST:PORT.")
                             : QStringLiteral("请写成 rfc2217://主机:端口 或 tcp://主机:端口"));
        return false;
    }
    const QString url = a->Url();
    if (Urls().contains(url)) {
        Problem->setText(FEnglish ? QStringLiteral("Already listed.")
                                  : QStringLiteral("已在列表中"));
        return false;
    }
    List->addItem(url);
    Address->clear();
    Problem->clear();
    return true;
}

void TKvNetworkPortsDialog::RemoveSelected() {
    // takeItem hands the item over to the caller, which must delete it. With no current item the
    // row is -1, takeItem gives null and deleting that does nothing.
    delete List->takeItem(List->currentRow());
}
