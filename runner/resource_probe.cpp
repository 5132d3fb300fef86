/*
 * Measures what the process holds: live QObjects through Qt's debugging hook table, resident size
 * and thread count from /proc/self/status, heap in use from mallinfo2, and open descriptors from
 * /proc/self/fd. countObjects installs two hooks that keep a relaxed atomic counter current, so it
 * must run before the objects to be counted are made. sample reads all five values on demand, and
 * a ResourceProbe prints one sample to the debug log per timer period.
 */
#include "resource_probe.h"

#include "utils/debug_log.h"

#include <QDir>
#include <QFile>
#include <QTimer>

#include <atomic>
#include <malloc.h>
#include <unistd.h>

// Qt's hook table for debugging tools (QtCore exports it; its header is
// private): slot 3 is called for every new QObject, slot 4 for every
// destroyed one.
extern quintptr qtHookData[];

namespace tessivo::native {

namespace {

constexpr int addObjectHook = 3;
constexpr int removeObjectHook = 4;

// Changed from whichever thread creates or destroys a QObject; relaxed order is enough because
// only the running total is read and no other data is published through it.
std::atomic<qint64> probeLiveObjects{0};

void probeObjectAdded(QObject*)
{
    probeLiveObjects.fetch_add(1, std::memory_order_relaxed);
}

void probeObjectRemoved(QObject*)
{
    probeLiveObjects.fetch_sub(1, std::memory_order_relaxed);
}

// Returns the first number after the first line that starts with field, e.g. "VmRSS:\t  5120 kB"
// gives 5120; a missing field or text that does not parse gives 0.
qint64 statusKb(const QByteArray& status, const QByteArray& field)
{
    for (const QByteArray& line : status.split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

} // namespace

void ResourceProbe::countObjects()
{
    qtHookData[addObjectHook] = reinterpret_cast<quintptr>(&probeObjectAdded);
    qtHookData[removeObjectHook] = reinterpret_cast<quintptr>(&probeObjectRemoved);
}

ResourceSample ResourceProbe::sample()
{
    ResourceSample out;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        const QByteArray text = status.readAll();
        out.residentKb = statusKb(text, "VmRSS:");
        out.threads = static_cast<int>(statusKb(text, "Threads:"));
    }
    // uordblks counts bytes in use in the arena and hblkhd bytes in mmapped blocks; the sum is
    // truncated to whole kilobytes, so 1500 bytes reads as 1.
    const struct mallinfo2 heap = ::mallinfo2();
    out.heapInUseKb = static_cast<qint64>((heap.uordblks + heap.hblkhd) / 1024);
    // The listing's own descriptor is counted too; it is there in every sample.
    out.descriptors = static_cast<int>(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
    out.liveObjects = probeLiveObjects.load(std::memory_order_relaxed);
    return out;
}

// The timer is a child of the probe, so it stops and is deleted with it; the first line appears
// one period after construction, not at once.
ResourceProbe::ResourceProbe(std::chrono::milliseconds period, QObject* parent)
    : QObject(parent), m_timer(new QTimer(this))
{
    m_timer->setInterval(period);
    connect(m_timer, &QTimer::timeout, this, [] {
        const ResourceSample s = sample();
        debugPrint(tags::app, QStringLiteral("probe rss_kb=%1 heap_kb=%2 fds=%3 threads=%4 qobjects=%5")
                                  .arg(s.residentKb)
                                  .arg(s.heapInUseKb)
                                  .arg(s.descriptors)
                                  .arg(s.threads)
                                  .arg(s.liveObjects));
    });
    m_timer->start();
}

} // namespace tessivo::native
