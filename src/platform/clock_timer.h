#pragma once

#include <QObject>

namespace tessivo {

/// A timer made by a Clock: a QTimer on the system clock, a virtual one on
/// the test clock. Stopped when destroyed.
class ClockTimer : public QObject {
    Q_OBJECT
public:
    ~ClockTimer() override = default;

    /// (Re)starts with the given interval; a running timer starts over.
    virtual void start(qint64 intervalMs) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    /// A single-shot timer stops after its first timeout. Default: repeating.
    virtual void setSingleShot(bool singleShot) = 0;
    virtual bool isSingleShot() const = 0;
    virtual qint64 intervalMs() const = 0;

Q_SIGNALS:
    void timeout();

protected:
    ClockTimer() = default;
};

} // namespace tessivo
