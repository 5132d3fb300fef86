#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace tessivo {

/// Turns SIGTERM, SIGINT and SIGHUP into `quit` on the event loop, the path
/// a closed window takes. The handler only writes the signal's number to a
/// pipe and gives the three back their default action; all else runs on
/// the loop. So a second signal ends the process at once, during the
/// teardown or while the loop is stuck before it read the first. One
/// instance per process.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(std::function<void()> quit, QObject* parent = nullptr);
    /// Restores the default actions.
    ~QuitSignals() override;

    /// Whether the handlers are in place (false when the pipe could not be made).
    bool installed() const { return m_notifier != nullptr; }

private:
    void arrived();

    std::function<void()> m_quit;
    QSocketNotifier* m_notifier = nullptr;
    int m_readEnd = -1;
};

} // namespace tessivo
