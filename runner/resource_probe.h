#pragma once

#include <QObject>

#include <chrono>

class QTimer;

namespace tessivo::native {

/// What the process holds at one moment.
struct ResourceSample {
    qint64 residentKb = 0;
    /// Bytes handed out by malloc and not freed (arena and mapped blocks).
    qint64 heapInUseKb = 0;
    int descriptors = 0;
    int threads = 0;
    qint64 liveObjects = 0;
};

/// A debug hook for long runs: counts live QObjects through Qt's object
/// hooks (installed before the first QObject), and, once started, prints a
/// line "probe rss_kb=… heap_kb=… fds=… threads=… qobjects=…" every period.
/// Off unless the runner's environment asks for it.
class ResourceProbe : public QObject {
    Q_OBJECT
public:
    /// Call first thing in main: objects made earlier are not counted.
    static void countObjects();
    static ResourceSample sample();

    explicit ResourceProbe(std::chrono::milliseconds period, QObject* parent = nullptr);

private:
    QTimer* m_timer;
};

} // namespace tessivo::native
