// Two options of received lines beside the time prefix: milliseconds in the
// time stamp, and the pause that ends a row or line. Both start off.
#pragma once

#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QSpinBox;
class TKvIniFile;

class TKvTimeOptions : public QWidget {
    Q_OBJECT
public:
    explicit TKvTimeOptions(QWidget* parent = nullptr);

    bool MsStamps() const;
    void SetMsStamps(bool on);
    // 0: off.
    int RowPauseMs() const;
    void SetRowPauseMs(int ms);

    // Stored under keys of their own, only while on; missing or damaged
    // keys read as off.
    void Load(const TKvIniFile& ini, const QString& section);
    void Store(TKvIniFile& ini, const QString& section) const;

    QCheckBox* MsBox() const { return FMs; }
    QSpinBox* PauseBox() const { return FPause; }
    QLabel* PauseLabel() const { return FPauseLabel; }

    // Either option changed by the user.
    std::function<void()> OnChanged;

private:
    QCheckBox* FMs;
    QLabel* FPauseLabel;
    QSpinBox* FPause;
    void Retranslate();
};
