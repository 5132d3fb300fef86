#pragma once

#include "media/grabbed_image.h"

#include <QByteArray>
#include <QRect>
#include <QRegion>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

typedef struct _XDisplay Display;

namespace tessivo::native {

/// Grabs areas of the root window: with XShm into shared memory, or with
/// XGetImage where the server refuses shared memory (a remote display). It
/// owns its connection and is used by one thread only, the capture worker.
/// It keeps the last picture and tells which part of each grab differs from
/// it. Where the server reports damage, a grab of the same area reads only
/// the damaged rectangles into the kept picture (nothing when none), and
/// reads the whole area when damage covers much of it. Otherwise two
/// buffers take turns so each whole grab can be compared with the one before.
class ScreenGrabber {
public:
    enum class DamageReports { Use, Ignore };

    /// Null, with `error` set, when the display does not answer. `Ignore`
    /// grabs every time, as on a server without the damage extension.
    static std::unique_ptr<ScreenGrabber> open(const QString& displayName, QString* error,
                                               DamageReports damage = DamageReports::Use);
    ~ScreenGrabber();
    ScreenGrabber(const ScreenGrabber&) = delete;
    ScreenGrabber& operator=(const ScreenGrabber&) = delete;

    /// Grabs `area` (root-window pixels) clipped to the screen; an empty
    /// area means the whole screen. Valid until the next grab.
    std::optional<GrabbedImage> grab(QRect area);
    /// Waits up to `limit` for something to be drawn since the last read,
    /// or until `wakeFd` (when not -1) turns readable: whether something
    /// was drawn. True at once without damage reports, as then every grab
    /// reads and compares.
    bool waitForDamage(std::chrono::milliseconds limit, int wakeFd = -1);
    /// Whether the last grab has the area and the pixels of the one before.
    bool unchangedSinceLastGrab() const { return m_unchanged; }
    /// Where the last grab's pixels differ from the one before, in the grab's
    /// own coordinates: rows of the damaged rectangles that really changed,
    /// the whole picture when the area is new (first grab, moved, resized).
    const QRegion& changedArea() const { return m_changed; }
    bool usesSharedMemory() const { return m_useShm; }
    bool tracksDamage() const { return m_damage != 0; }
    /// How many grabs read pixels from the server; of them, how many read
    /// only damaged rectangles.
    int readCount() const { return m_reads; }
    int partialReadCount() const { return m_partialReads; }
    /// Runs right after the pixels of a grab are read, before grab() returns:
    /// lets a test change the screen while a grab is in flight.
    void setAfterReadHook(std::function<void()> hook) { m_afterRead = std::move(hook); }
    /// Runs in a grab after the notices that have arrived are taken, right
    /// before the server's damage is cleared: lets a test draw something
    /// whose notice comes only after the read.
    void setBeforeClearHook(std::function<void()> hook) { m_beforeClear = std::move(hook); }
    /// The screen as the server last said it is: follows RandR's notices
    /// of size changes, which grab() and screenChanges() take.
    QRect screenRect() const;
    /// Takes the notices that have arrived (no round trip): how often the
    /// screen's size or monitor layout changed since opening. A grab after
    /// a change reads the whole new area, so an area worked out before the
    /// count moved must be worked out again.
    int screenChanges();
    /// The area of the monitor shown when monitor `selected` was selected
    /// (-1: none), by the rule the input side uses too; its index in
    /// `index` (-1 when there is no monitor list).
    QRect monitorArea(int selected, int* index = nullptr) const;

private:
    struct Slot;

    ScreenGrabber(Display* display, DamageReports damage);
    void startDamage();
    /// Takes the events that have arrived (no round trip): screen changes,
    /// and the damage notices' rectangles not yet read.
    void takeQueuedDamage();
    /// Whether something was drawn (or the screen changed) since the last read.
    bool damagePending() const;
    void startScreenChanges();
    /// Clears the server's damage and hands back what was drawn since the
    /// last read as far as notices have arrived, root coordinates.
    QRegion takeDamageRegion();
    bool ensureSharedImage(Slot& slot, QSize size);
    bool grabShared(Slot& slot, const QRect& area);
    bool grabPlain(Slot& slot, const QRect& area);
    /// Reads `parts` (picture coordinates) of `area` into the kept slot and
    /// sets m_changed to the rows that differ; false when a read failed.
    bool grabParts(Slot& kept, const QRect& area, const QRegion& parts);
    bool readPart(Slot& kept, const QRect& area, const QRect& part);
    void releaseImage(Slot& slot);
    /// The full-width bands of rows where `a` and `b` differ.
    QRegion changedRows(const Slot& a, const Slot& b) const;
    void describe(Slot& slot);
    static bool isNative(const Slot& slot);

    Display* m_display;
    bool m_useShm = false;
    std::unique_ptr<Slot> m_slots[2];
    int m_last = -1;
    bool m_unchanged = false;
    QRegion m_changed;
    unsigned long m_damage = 0;
    int m_damageEventBase = 0;
    /// Drawn since the last read, root coordinates; a screen change too.
    QRegion m_pendingDamage;
    bool m_screenChanged = false;
    /// The request that last cleared the server's damage, and what the grab
    /// after it read (root coordinates).
    unsigned long m_subtractedAt = 0;
    QRegion m_lastRead;
    int m_screenChangeEvent = -1;
    int m_screenChanges = 0;
    int m_reads = 0;
    int m_partialReads = 0;
    std::function<void()> m_afterRead;
    std::function<void()> m_beforeClear;
};

} // namespace tessivo::native
