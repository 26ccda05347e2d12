// Which device the device list selects after it is rebuilt: the one the user
// chose, also when it went away meanwhile and is listed again, unless the
// user chose another since.
#pragma once

#include <QString>
#include <QStringList>

class TKvDeviceChoice {
public:
    // The user chose `name` in the list (or by its page).
    void UserChose(const QString& name);
    // The list is about to be rebuilt while showing `shown`.
    void Before(const QString& shown);
    // The index of the entry to select among `listed`: the chosen device when
    // it is listed again after it was gone; otherwise -1, the list's own first
    // entry, which while the chosen device is gone stands in for it without
    // becoming the choice.
    int After(const QStringList& listed);
    QString Wanted() const { return FWanted; }

private:
    QString FWanted;
    bool FStandIn = false;
};
