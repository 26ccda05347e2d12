// The waveform series that a port in the graphic format feeds.
#pragma once

#include <QObject>

class TKvSeries : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Appends one Y value per entry, in order.
    virtual void AddY(const double* ys, int count) = 0;
};
