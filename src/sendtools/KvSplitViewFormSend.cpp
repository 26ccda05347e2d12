// Send tools of the main window: hexadecimal tools, block send, message grid
// and loop sending.
#include "logview/KvMessage.h"
#include "port/KvComPortObj.h"
#include "sendtools/KvHexTools.h"
#include "sendtools/KvSendBox.h"
#include "sendtools/KvSendQueueBar.h"
#include "shell/KvSplitViewForm.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <QUrl>

#include <vector>

namespace {

// Qt's text widgets hand out LF; the senders and readers count CR LF.
QString MemoText(const QPlainTextEdit* memo) {
    QString s = memo->toPlainText();
    s.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return s;
}

// A cell that was never written has no item and reads as empty text.
QString CellText(const QTableWidget* grid, int row, int col) {
    const QTableWidgetItem* item = grid->item(row, col);
    return item ? item->text() : QString();
}

void SetCellText(QTableWidget* grid, int row, int col, const QString& text) {
    if (QTableWidgetItem* item = grid->item(row, col))
        item->setText(text);
    else
        grid->setItem(row, col, new QTableWidgetItem(text));
}

// Draws the check column from the window's glyphs; the row-number column and
// the check column get no editor.
class TKvGridDelegate : public QStyledItemDelegate {
public:
    TKvGridDelegate(TSplitViewForm* form, QObject* parent)
        : QStyledItemDelegate(parent), FForm(form) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        if (index.column() == 1) {
            FForm->StringGrid1DrawCell(painter, index.column(), index.row(), option.rect);
            return;
        }
        if (index.column() == 0) {
            // The row numbers look like the fixed column they stand for.
            painter->fillRect(option.rect, option.palette.button());
            painter->setPen(option.palette.buttonText().color());
            painter->drawText(option.rect.adjusted(3, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft,
                              index.data().toString());
            return;
        }
        QStyledItemDelegate::paint(painter, option, index);
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        if (index.column() <= 1)
            return nullptr;
        return QStyledItemDelegate::createEditor(parent, option, index);
    }

private:
    TSplitViewForm* FForm;
};

// Rebuilds the check glyphs when the style or palette changes.
class TKvGlyphWatch : public QObject {
public:
    TKvGlyphWatch(TSplitViewForm* form, QObject* parent) : QObject(parent), FForm(form) {}
    // Only watches: the base filter returns false, so the grid still handles the event itself.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::StyleChange || e->type() == QEvent::PaletteChange)
            FForm->BuildCheckGlyphs();
        return QObject::eventFilter(watched, e);
    }

private:
    TSplitViewForm* FForm;
};

// Key events of a spin box: the character filter and the key-up hook.
class TKvSpinKeys : public QObject {
public:
    TKvSpinKeys(std::function<bool(QChar&)> filter, std::function<void()> keyUp, QObject* parent)
        : QObject(parent), FFilter(std::move(filter)), FKeyUp(std::move(keyUp)) {}
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(e);
            // Keys without text, such as the arrows, are not put to the filter.
            if (!k->text().isEmpty()) {
                // Only the first character is tested, and `c` is a copy: what the filter writes
                // into it does not reach the event.
                QChar c = k->text().at(0);
                // The box inserts no Enter, so a refused character is swallowed.
                if (!FFilter(c))
                    return true;
            }
        } else if (e->type() == QEvent::KeyRelease && FKeyUp) {
            FKeyUp();
        }
        return QObject::eventFilter(watched, e);
    }

private:
    std::function<bool(QChar&)> FFilter;
    std::function<void()> FKeyUp;
};

// Accepts '0' to '9' and backspace (code 8). Other characters are replaced by code 13 and refused,
// and TKvSpinKeys drops the key on the false result.
bool DigitsAndBackspace(QChar& key) {
    if ((key >= QLatin1Char('0') && key <= QLatin1Char('9')) || key == QChar(8))
        return true;
    key = QChar(13);
    return false;
}

} // namespace

void TSplitViewForm::ConnectSendHandlers() {
    SendQueue = new TKvSendQueueBar(StatusBar1);
    StatusBar1->addPermanentWidget(SendQueue);
    SendQueue->SetLanguage(UILanguage);
    // Block-send page.
    Button25->setToolTip(QStringLiteral("去掉多余空格、逗号、0x、0X分割符号"));
    Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The cast gives null when Memo2 is a plain text box of another class; the notice is then not
    // hooked up.
    if (auto* box = qobject_cast<TKvSendBox*>(Memo2))
        box->OnClipped = [this](int lines) {
            // %2 stands twice in the text, and one arg() call fills both places with kMaxLine,
            // 32768.
            AppendMainLog(QStringLiteral("%1 line(s) longer than %2 characters were cut to %2 in "
                                         "the send box; send larger data with file send.")
                              .arg(lines)
                              .arg(TKvSendBox::kMaxLine));
        };
    connect(Button9, &QPushButton::clicked, this, [this] { Button9Click(); });
    connect(Button11, &QPushButton::clicked, this, [this] { Button11Click(); });
    connect(Button25, &QPushButton::clicked, this, [this] { Button25Click(); });
    connect(Button7, &QPushButton::clicked, this, [this] { Button7Click(); });
    connect(Button8, &QPushButton::clicked, this, [this] { Button8Click(); });

    // Message grid. Row 0 stands for the fixed header row, which the
    // horizontal header shows.
    StringGrid1->setRowHidden(0, true);
    StringGrid1->horizontalHeader()->setMinimumSectionSize(16);
    StringGrid1->setColumnWidth(0, 50);
    StringGrid1->setColumnWidth(1, 25);
    StringGrid1->setColumnWidth(2, 217);
    StringGrid1->setColumnWidth(3, 205);
    StringGrid1->verticalHeader()->setDefaultSectionSize(24);
    StringGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    StringGrid1->setShowGrid(true);
    StringGrid1->setSelectionMode(QAbstractItemView::ContiguousSelection);
    StringGrid1->setSelectionBehavior(QAbstractItemView::SelectItems);
    StringGrid1->setItemDelegate(new TKvGridDelegate(this, StringGrid1));
    StringGrid1->installEventFilter(new TKvGlyphWatch(this, StringGrid1));
    // cellPressed comes with the press and cellClicked after the release, so a mark toggles at
    // once, while a click on a row number sends its row only after the release.
    connect(StringGrid1, &QTableWidget::cellPressed, this,
            [this](int row, int col) { StringGrid1MouseDown(row, col); });
    connect(StringGrid1, &QTableWidget::cellClicked, this, [this](int row, int col) {
        StringGrid1MouseUp(row, col);
        if (col == 0)
            StringGrid1FixedCellClick(col, row);
    });
    // This also fires when a handler calls setCurrentCell, so moves made by the code update
    // FGridLastCol and the edit triggers just as the user's moves do.
    connect(StringGrid1, &QTableWidget::currentCellChanged, this,
            [this](int row, int col, int, int) { StringGrid1SelectCell(col, row); });
    connect(StringGrid1->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int col) { StringGrid1FixedCellClick(col, 0); });

    // Loop sending.
    Button3->setToolTip(QString());
    Timer1->setInterval(1000);
    Timer1->stop();
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    // From one millisecond to six minutes (360000 / 60000).
    Edit5->setRange(1, 360000);
    Edit5->setValue(1000);
    Edit5->setGroupSeparatorShown(true);
    Edit5->setToolTip(QStringLiteral("ms"));
    // Zero stands for a loop without end: Timer1Timer neither counts it down nor stops on it.
    Edit22->setRange(0, 360000);
    Edit22->setValue(1);
    Edit22->setToolTip(QStringLiteral("0 For Loop Always"));
    // Read-only is set on the inner line edit and not on the box, so the value can still be
    // stepped.
    if (auto* line = Edit22->findChild<QLineEdit*>())
        line->setReadOnly(true);
    CheckBox19->setChecked(true);
    connect(UpDown1, qOverload<int>(&QSpinBox::valueChanged), this,
            [this](int v) { UpDown1Changing(v); });
    connect(UpDown3, qOverload<int>(&QSpinBox::valueChanged), this,
            [this](int v) { UpDown3Changing(v); });
    for (QSpinBox* box : {Edit5, Edit22}) {
        const bool interval = box == Edit5;
        // Only Edit5 has a key-up hook; for Edit22 the function is empty, which the filter tests
        // before it calls.
        auto* keys = new TKvSpinKeys(interval ? Edit5KeyPress : Edit22KeyPress,
                                     interval ? std::function<void()>([this] { Edit5KeyUp(); })
                                              : std::function<void()>(),
                                     box);
        // The filter sits on the box and on its inner line edit, so a key is checked whichever of
        // the two receives it.
        box->installEventFilter(keys);
        if (auto* line = box->findChild<QLineEdit*>())
            line->installEventFilter(keys);
    }

    // File send and the small buttons.
    connect(Button23, &QPushButton::clicked, this, [this] { Button23Click(); });
    connect(Button24, &QPushButton::clicked, this, [this] { Button24Click(); });
    connect(Button10, &QPushButton::clicked, this, [this] { Button10Click(); });
    connect(Button5, &QPushButton::clicked, this, [this] { Button5Click(); });
    connect(Button6, &QPushButton::clicked, this, [this] { Button6Click(); });
    // Both actions are held as callables, which Button23Click and Button6Click test before use. A
    // cancelled dialog gives an empty path, and Button23Click then leaves the loaded file alone.
    OpenDialog1Execute = [this] { return QFileDialog::getOpenFileName(this); };
    ShellOpenFolder = [](const QString& path) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    };
}

// Does not stop a running loop: the next tick of Timer1Timer takes the device that is current
// then.
void TSplitViewForm::ResetLoopTarget() {
    FLoopTarget = nullptr;
}

// Renders the style's check box once for each state, so that painting a cell only has to copy a
// finished pixmap. It must run again after a style or palette change, which TKvGlyphWatch sees to.
void TSplitViewForm::BuildCheckGlyphs() {
    QStyle* style = StringGrid1->style();
    QStyleOptionButton opt;
    opt.initFrom(StringGrid1);
    const int w = style->pixelMetric(QStyle::PM_IndicatorWidth, &opt, StringGrid1);
    const int h = style->pixelMetric(QStyle::PM_IndicatorHeight, &opt, StringGrid1);
    opt.rect = QRect(0, 0, w, h);
    opt.state = QStyle::State_Enabled;
    auto glyph = [&](QStyle::StateFlag mark) {
        QPixmap pm(w, h);
        // A new pixmap has undefined content; the transparent fill lets the cell's background show
        // around the indicator.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        // Each glyph works on a copy of the options, so the flag of one state does not leak into
        // the other.
        QStyleOptionButton o = opt;
        o.state |= mark;
        style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &o, &p, StringGrid1);
        return pm;
    };
    FNoCheck = glyph(QStyle::State_Off);
    FCheck = glyph(QStyle::State_On);
    // Cells already on screen still show the former glyphs until they are repainted.
    StringGrid1->viewport()->update();
}

// ---- Hexadecimal text tools --------------------------------------------------

void TSplitViewForm::Button9Click() {
    // The line is appended, so blocks already in Memo2 stay and are part of what Button8Click
    // sends.
    Memo2->appendPlainText(StringMemoToHexLine(MemoText(Memo3)));
}

void TSplitViewForm::Button11Click() {
    Memo3->appendPlainText(HexMemoToStringLine(MemoText(Memo2)));
}

void TSplitViewForm::Button25Click() {
    // The trimmed text is written back first because MemoText reads the box again, this time with
    // CR LF line ends.
    Memo2->setPlainText(TrimControl(Memo2->toPlainText()));
    const TFormatHexMemo r = FormatHexMemo(MemoText(Memo2));
    if (!r.Message.isEmpty())
        KvShowInformation(windowTitle(), r.Message);
    // This runs after a message too, and the box then gets the unformatted line.
    Memo2->setPlainText(r.Text);
    // For the text "01 02 FF", 8 characters long, the count is (8 + 2) / 3 = 3.
    Button25->setText(FormatHexCaption(Button25->text(), r.Count));
}

// ---- Block send --------------------------------------------------------------

void TSplitViewForm::Button7Click() {
    Memo2->clear();
}

void TSplitViewForm::Button8Click() {
    if (ComboBoxEx1->count() == 0)
        return;
    const QString name = GetCurrentDeviceName();
    TKvComPortObj* obj = GetDeciceByFullName(name);
    // The name is looked up both as a port and as a HID device; when both exist, the HID branch
    // below is taken and the port is not used.
    TKvHidDevice* hid = CheckHID(name);
    if (!obj && !hid)
        return;
    const QString text = TrimControl(MemoText(Memo2));
    if (hid) {
        // Needs no start value: FormatHexText fills it with zeros before it reads, so a short text
        // leaves zeros up to the last byte.
        uint8_t buffer[256];
        const std::optional<QString> hex = FormatHexText(text, buffer);
        if (!hex) {
            // A report holds 256 bytes; a longer text is refused rather than cut.
            AppendMainLog(QStringLiteral("There are too many datas to send,but the max length "
                                         "is 256."));
            return;
        }
        // The whole buffer goes out whatever the length of the text; three bytes of text are
        // followed by 253 zeros.
        HIDWrite(hid, QByteArray(reinterpret_cast<const char*>(buffer), sizeof buffer));
        // The echo holds only the bytes read from the text, without the zeros behind them.
        AppendMainLog(QStringLiteral("> ") + *hex);
        return;
    }
    obj->VeskComSendData_MultiTimes(text, ComboBox6->currentIndex());
}

// ---- Message grid ------------------------------------------------------------

void TSplitViewForm::StringGrid1DrawCell(QPainter* painter, int col, int row, const QRect& rect) {
    if (col != 1 || row < 1)
        return;
    painter->fillRect(rect, StringGrid1->palette().base());
    // Only the exact text "1" is drawn as checked.
    const QPixmap& glyph =
        CellText(StringGrid1, row, col) == QLatin1String("1") ? FCheck : FNoCheck;
    // Before the glyphs are built the cell shows just its background.
    if (glyph.isNull())
        return;
    const QSize size = glyph.deviceIndependentSize().toSize();
    // QRect::right() is left + width - 1, hence the + 1. A cell at 50 that is 25 wide, with a
    // glyph of 13, gives (50 + 74 + 1 - 13) / 2 - 2 = 54, two pixels left of the centre.
    const int x = (rect.left() + rect.right() + 1 - size.width()) / 2 - 2;
    const int y = (rect.top() + rect.bottom() + 1 - size.height()) / 2;
    painter->drawPixmap(x, y, glyph);
}

void TSplitViewForm::StringGrid1MouseDown(int row, int col) {
    if (col != 1 || row < 1)
        return;
    // An empty cell becomes "1" and any other text becomes empty, so the mark is the cell's text
    // itself, which Button1Click reads later.
    SetCellText(StringGrid1, row, 1,
                CellText(StringGrid1, row, 1).isEmpty() ? QStringLiteral("1") : QString());
    // Leaving the check column makes StringGrid1SelectCell turn the edit triggers on again, so
    // typing goes to the row's message.
    StringGrid1->setCurrentCell(row, 2);
}

void TSplitViewForm::StringGrid1MouseUp(int row, int col) {
    // Repeats the move made at the press, so the row ends on its message cell whatever the click
    // itself selected.
    if (col == 1 && row >= 1)
        StringGrid1->setCurrentCell(row, 2);
}

void TSplitViewForm::StringGrid1SelectCell(int col, int row) {
    (void)row;
    // Column 0 is not remembered, so a click on a row number leaves the column used before for
    // StringGrid1FixedCellClick to return to.
    if (col >= 1)
        FGridLastCol = col;
    // Cells of the check column are toggled by the mouse and not typed into, so no key or double
    // click may start an edit there.
    StringGrid1->setEditTriggers(col == 1 ? QAbstractItemView::NoEditTriggers
                                          : QAbstractItemView::DoubleClicked |
                                                QAbstractItemView::EditKeyPressed |
                                                QAbstractItemView::AnyKeyPressed);
}

void TSplitViewForm::StringGrid1FixedCellClick(int col, int row) {
    (void)col;
    // The target is the port of the page shown, not the current device that Button8Click uses. The
    // row's check mark plays no part in this send.
    QWidget* page = Notebook2->currentWidget();
    TKvComPortObj* obj = page ? GetDeciceByFullName(page->objectName()) : nullptr;
    // A click on the horizontal header arrives with row 0 and ends here; messages start at row 1.
    if (row <= 0 || row >= StringGrid1->rowCount())
        return;
    // The column is kept within 1 to 2: a last column of 3 becomes 2, and 0 becomes 1.
    int current = FGridLastCol;
    if (current > 2)
        current = 2;
    if (current < 1)
        current = 1;
    StringGrid1->setCurrentCell(row, current);
    const QString message = TrimControl(CellText(StringGrid1, row, 2));
    // With no message or no port only the send is skipped; the row is still selected.
    if (!message.isEmpty() && obj)
        obj->VeskComSendData_Common(message, ComboBox6->currentIndex());
    // setCurrentCell has selected a single cell; this replaces it with the stretch from the row
    // number to the current column, columns 0 to 2 when `current` is 2.
    StringGrid1->clearSelection();
    StringGrid1->setRangeSelected(QTableWidgetSelectionRange(row, 0, row, current), true);
}

// ---- Loop sending ------------------------------------------------------------

void TSplitViewForm::Button1Click() {
    TKvComPortObj* obj = GetDeciceByFullName(GetCurrentDeviceName());
    if (!obj)
        return;
    // This refusal and the next come before the list is touched, so a loop already running goes on
    // with its messages.
    if (!CheckBox19->isChecked()) {
        obj->Log(QStringLiteral("The Loop enable switch is not be checked."));
        return;
    }
    if (!obj->Connected()) {
        obj->Log(QStringLiteral("The device was closed,please open a device."));
        return;
    }
    if (!LoopStringList)
        LoopStringList = std::make_unique<QStringList>();
    LoopStringList->clear();
    // Takes marked rows from 1 to 999 in grid order. A marked row without a message goes in as an
    // empty string, which Timer1Timer skips when it sends.
    for (int r = 1; r <= 999 && r < StringGrid1->rowCount(); ++r)
        if (TrimControl(CellText(StringGrid1, r, 1)) == QLatin1String("1"))
            LoopStringList->append(TrimControl(CellText(StringGrid1, r, 2)));
    // Timer1Timer counts this down, so each start has to load the full number again.
    FTimer1Timer_Count = UpDown3->value();
    if (LoopStringList->isEmpty()) {
        obj->Log(
            QStringLiteral("No data to send, please select data item by click checkbox item."));
        return;
    }
    // An endless loop, with count 0, has no number to announce.
    if (FTimer1Timer_Count > 0)
        obj->Log(QStringLiteral("The following data will be sent to device periodic,Loop Count: ") +
                 QString::number(FTimer1Timer_Count));
    for (const QString& message : *LoopStringList)
        obj->Log(message);
    // Each loop goes to the device that was current when it started.
    FLoopTarget = obj;
    // Nothing is sent here: the first round leaves when the timer fires, one full interval after
    // the start.
    Timer1->stop();
    Timer1->setInterval(UpDown1->value());
    Timer1->start();
}

void TSplitViewForm::Button3Click() {
    // The list, count and target are kept; Button1Click sets all three anew.
    Timer1->stop();
}

void TSplitViewForm::Timer1Timer() {
    // The port object may have been freed since the last tick, so the stored pointer is first
    // compared with the registered ports and is not dereferenced unless it is among them.
    bool registered = false;
    for (const TKvPortEntry& e : KvComPortList())
        registered = registered || e.Obj == FLoopTarget;
    if (!registered)
        FLoopTarget = nullptr;
    // A target that is gone is replaced by the device that is current now, and the loop continues
    // there.
    if (!FLoopTarget)
        FLoopTarget = GetDeciceByFullName(GetCurrentDeviceName());
    TKvComPortObj* target = FLoopTarget;
    // Returns before the count is lowered, so ticks without a connection use up no rounds, and the
    // timer keeps running until the device is back.
    if (!target || !target->Connected())
        return;
    if (FTimer1Timer_Count != 0)
        target->Log(QStringLiteral("Loop Count --> ") + QString::number(FTimer1Timer_Count));
    // The last round stops the timer but is still sent below. A count of 3 logs 3, 2 and 1 on
    // three ticks and sends three rounds.
    if (FTimer1Timer_Count == 1)
        Timer1->stop();
    if (LoopStringList) {
        // A copy, so that the list may be refilled by a new start meanwhile.
        const QStringList messages = *LoopStringList;
        for (const QString& message : messages) {
            if (!message.isEmpty())
                target->VeskComSendData_MultiTimes(message, ComboBox6->currentIndex());
        }
    }
    // Zero must stay zero to keep the loop endless, and 1 is left as it is because the timer has
    // already been stopped.
    if (FTimer1Timer_Count > 1)
        --FTimer1Timer_Count;
}

void TSplitViewForm::UpDown1Changing(int value) {
    // A running timer begins its wait again with the new interval; a stopped one stays stopped.
    Timer1->setInterval(value);
}

void TSplitViewForm::Edit5KeyUp() {
    // Runs at every key release that Edit5 sees, even when the value is the same, so typing there
    // during a loop restarts the current wait.
    Timer1->setInterval(UpDown1->value());
}

void TSplitViewForm::UpDown3Changing(int value) {
    // Acts on a running loop at once: 5 means five more rounds from the next connected tick, and 0
    // makes the loop endless.
    FTimer1Timer_Count = value;
}

bool TSplitViewForm::Edit5KeyPress(QChar& key) {
    return DigitsAndBackspace(key);
}

bool TSplitViewForm::Edit22KeyPress(QChar& key) {
    return DigitsAndBackspace(key);
}
