// "keep at most N lines in view": for runs of days, a port's view keeps its
// newest lines only, older ones leaving once they are in the port's log file.
// Off by default.
#pragma once

#include <QWidget>

#include <functional>

class QCheckBox;
class QSpinBox;
class TKvIniFile;

class TKvViewLimit : public QWidget {
    Q_OBJECT
public:
    explicit TKvViewLimit(QWidget* parent = nullptr);

    // Lines a view keeps; 0: all (off).
    qsizetype Limit() const;
    void SetLimit(qsizetype lines);

    // Stored under a key of its own only while on; a missing or damaged key reads as off.
    void Load(const TKvIniFile& ini, const QString& section);
    void Store(TKvIniFile& ini, const QString& section) const;

    QCheckBox* Box() const { return FOn; }
    QSpinBox* LinesBox() const { return FLines; }

    // Changed by the user.
    std::function<void()> OnChanged;

private:
    QCheckBox* FOn;
    QSpinBox* FLines;
    void Retranslate();
};
