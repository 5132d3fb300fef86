#include "linux/screen_grabber.h"

#include "platform/linux/x11_display_target.h"
#include "platform/linux/x11_error_trap.h"

#include <QImage>
#include <QtGlobal>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrandr.h>

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <bit>
#include <utility>
#include <cstring>

namespace tessivo::native {

using tessivo::X11DisplayTarget;
using tessivo::X11ErrorTrap;
using tessivo::X11Monitor;

namespace {

// Past this many rectangles their round trips cost more than one whole read;
// past this share of the area, so does the copying.
constexpr int maxDamageParts = 24;
constexpr qint64 maxDamagePercent = 40;

qint64 regionPixels(const QRegion& region)
{
    qint64 pixels = 0;
    for (const QRect& rect : region) {
        pixels += qint64(rect.width()) * rect.height();
    }
    return pixels;
}

} // namespace

struct ScreenGrabber::Slot {
    XImage* image = nullptr;
    XShmSegmentInfo shm{};
    bool shared = false;
    QRect area;
    QByteArray converted;
    GrabbedImage view;
};

std::unique_ptr<ScreenGrabber> ScreenGrabber::open(const QString& displayName, QString* error, DamageReports damage)
{
    X11ErrorTrap::installHandler();
    const QByteArray name = displayName.toLocal8Bit();
    Display* dpy = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
    if (!dpy) {
        if (error) {
            *error = QStringLiteral("cannot open X display ") + displayName;
        }
        return nullptr;
    }
    return std::unique_ptr<ScreenGrabber>(new ScreenGrabber(dpy, damage));
}

ScreenGrabber::ScreenGrabber(Display* display, DamageReports damage)
    : m_display(display), m_slots{std::make_unique<Slot>(), std::make_unique<Slot>()}
{
    m_useShm = XShmQueryExtension(m_display);
    startScreenChanges();
    if (damage == DamageReports::Use) {
        startDamage();
    }
}

ScreenGrabber::~ScreenGrabber()
{
    for (auto& slot : m_slots) {
        releaseImage(*slot);
    }
    if (m_damage) {
        XDamageDestroy(m_display, m_damage);
    }
    XCloseDisplay(m_display);
}

void ScreenGrabber::startDamage()
{
    int errorBase = 0;
    int major = 1;
    int minor = 1;
    // The server refuses every damage request until the version is asked.
    if (!XDamageQueryExtension(m_display, &m_damageEventBase, &errorBase) ||
        !XDamageQueryVersion(m_display, &major, &minor)) {
        return;
    }
    X11ErrorTrap trap(m_display);
    // Each notice carries the rectangle the damage grew by, so a grab needs
    // no round trip to learn what to read.
    const Damage damage = XDamageCreate(m_display, DefaultRootWindow(m_display), XDamageReportDeltaRectangles);
    if (trap.failed()) {
        // Without it, every grab reads whole and compares.
        return;
    }
    m_damage = damage;
}

void ScreenGrabber::startScreenChanges()
{
    int eventBase = 0;
    int errorBase = 0;
    // Without RandR the screen keeps the size it opened with.
    if (!XRRQueryExtension(m_display, &eventBase, &errorBase)) {
        return;
    }
    XRRSelectInput(m_display, DefaultRootWindow(m_display), RRScreenChangeNotifyMask);
    m_screenChangeEvent = eventBase + RRScreenChangeNotify;
}

int ScreenGrabber::screenChanges()
{
    takeQueuedDamage();
    return m_screenChanges;
}

void ScreenGrabber::takeQueuedDamage()
{
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == m_screenChangeEvent) {
            // Xlib's screen size follows the server only through this call.
            XRRUpdateConfiguration(&event);
            ++m_screenChanges;
            // The kept pictures are of the old geometry: the next grab reads
            // whole, and so does a wait for damage end.
            m_last = -1;
            m_screenChanged = true;
            continue;
        }
        if (event.type != m_damageEventBase + XDamageNotify) {
            continue;
        }
        const auto& notice = reinterpret_cast<const XDamageNotifyEvent&>(event);
        const QRect rect(notice.area.x, notice.area.y, notice.area.width, notice.area.height);
        // Drawn before the last subtract and inside what the grab after it
        // read: that grab has it already.
        if (notice.serial < m_subtractedAt && m_lastRead.contains(rect)) {
            continue;
        }
        m_pendingDamage += rect;
    }
}

bool ScreenGrabber::damagePending() const
{
    return m_screenChanged || !m_pendingDamage.isEmpty();
}

QRegion ScreenGrabber::takeDamageRegion()
{
    takeQueuedDamage();
    QRegion region = std::exchange(m_pendingDamage, QRegion());
    m_screenChanged = false;
    if (m_beforeClear) {
        m_beforeClear();
    }
    // The server's damage is cleared with the request that goes out with
    // the read, which waits for no reply. A notice the server sent before
    // it but that arrives after is for damage the read takes when it lies
    // within what is read; otherwise it waits for the next grab.
    m_subtractedAt = NextRequest(m_display);
    XDamageSubtract(m_display, m_damage, None, None);
    return region;
}

bool ScreenGrabber::waitForDamage(std::chrono::milliseconds limit, int wakeFd)
{
    if (!m_damage) {
        return true;
    }
    // No round trip: damage the server has drawn reaches the socket by
    // itself, so the poll below wakes for it; what already arrived is
    // taken here.
    takeQueuedDamage();
    const auto until = std::chrono::steady_clock::now() + limit;
    pollfd watched[2] = {{ConnectionNumber(m_display), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    while (!damagePending()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        // Sleeps in the kernel until the server writes or the worker is called.
        const int ready = poll(watched, wakeFd < 0 ? 1 : 2, int(std::min<long long>(left.count(), 60'000)));
        if (ready > 0 && wakeFd >= 0 && (watched[1].revents & POLLIN)) {
            return false;
        }
        takeQueuedDamage();
    }
    return true;
}

QRect ScreenGrabber::screenRect() const
{
    const int screen = DefaultScreen(m_display);
    return QRect(0, 0, DisplayWidth(m_display, screen), DisplayHeight(m_display, screen));
}

QRect ScreenGrabber::monitorArea(int selected, int* index) const
{
    const QList<X11Monitor> monitors = X11DisplayTarget::readMonitors(m_display, false);
    const int picked = X11DisplayTarget::pickIndex(monitors, selected);
    if (index) {
        *index = picked;
    }
    return picked < 0 ? screenRect() : monitors[picked].geometry;
}

void ScreenGrabber::releaseImage(Slot& slot)
{
    if (!slot.image) {
        return;
    }
    if (slot.shared) {
        XShmDetach(m_display, &slot.shm);
        XSync(m_display, False);
        shmdt(slot.shm.shmaddr);
        slot.image->data = nullptr;
    }
    XDestroyImage(slot.image);
    slot.image = nullptr;
    slot.shared = false;
    slot.area = QRect();
}

bool ScreenGrabber::ensureSharedImage(Slot& slot, QSize size)
{
    if (!slot.image || !slot.shared || slot.image->width != size.width() || slot.image->height != size.height()) {
        releaseImage(slot);
        const int screen = DefaultScreen(m_display);
        XImage* image = XShmCreateImage(m_display, DefaultVisual(m_display, screen), DefaultDepth(m_display, screen),
                                        ZPixmap, nullptr, &slot.shm, size.width(), size.height());
        if (!image) {
            return false;
        }
        slot.shm.shmid = shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
        if (slot.shm.shmid < 0) {
            XDestroyImage(image);
            return false;
        }
        slot.shm.shmaddr = static_cast<char*>(shmat(slot.shm.shmid, nullptr, 0));
        if (slot.shm.shmaddr == reinterpret_cast<char*>(-1)) {
            shmctl(slot.shm.shmid, IPC_RMID, nullptr);
            XDestroyImage(image);
            return false;
        }
        image->data = slot.shm.shmaddr;
        slot.shm.readOnly = False;
        bool attached = false;
        {
            X11ErrorTrap trap(m_display);
            XShmAttach(m_display, &slot.shm);
            attached = !trap.failed();
        }
        // Marked for removal now, so it goes away with us whatever happens.
        shmctl(slot.shm.shmid, IPC_RMID, nullptr);
        if (!attached) {
            shmdt(slot.shm.shmaddr);
            image->data = nullptr;
            XDestroyImage(image);
            return false;
        }
        slot.image = image;
        slot.shared = true;
    }
    return true;
}

bool ScreenGrabber::grabShared(Slot& slot, const QRect& area)
{
    if (!ensureSharedImage(slot, area.size())) {
        return false;
    }
    // The request waits for its reply and answers false on an error, so no
    // trap (three more round trips) is needed around it.
    return XShmGetImage(m_display, DefaultRootWindow(m_display), slot.image, area.x(), area.y(), AllPlanes);
}

bool ScreenGrabber::grabPlain(Slot& slot, const QRect& area)
{
    releaseImage(slot);
    X11ErrorTrap trap(m_display);
    slot.image = XGetImage(m_display, DefaultRootWindow(m_display), area.x(), area.y(), unsigned(area.width()),
                           unsigned(area.height()), AllPlanes, ZPixmap);
    if (trap.failed() && slot.image) {
        XDestroyImage(slot.image);
        slot.image = nullptr;
    }
    return slot.image != nullptr;
}

void ScreenGrabber::describe(Slot& slot)
{
    XImage* image = slot.image;
    const bool native = image->bits_per_pixel == 32 && image->red_mask == 0xff0000 &&
                        image->green_mask == 0xff00 && image->blue_mask == 0xff &&
                        image->byte_order == LSBFirst;
    if (native) {
        slot.view = {reinterpret_cast<const uchar*>(image->data), image->width, image->height, image->bytes_per_line};
        return;
    }
    // Depths other than 24/32 are rare; convert pixel by pixel.
    QImage converted(image->width, image->height, QImage::Format_RGB32);
    const auto component = [](unsigned long pixel, unsigned long mask) -> uint {
        if (mask == 0) {
            return 0;
        }
        const int shift = std::countr_zero(mask);
        const unsigned long max = mask >> shift;
        return uint(((pixel & mask) >> shift) * 255 / max);
    };
    for (int y = 0; y < image->height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(converted.scanLine(y));
        for (int x = 0; x < image->width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            line[x] = qRgb(int(component(pixel, image->red_mask)), int(component(pixel, image->green_mask)),
                           int(component(pixel, image->blue_mask)));
        }
    }
    slot.converted = QByteArray(reinterpret_cast<const char*>(converted.constBits()), converted.sizeInBytes());
    slot.view = {reinterpret_cast<const uchar*>(slot.converted.constData()), image->width, image->height,
                 int(converted.bytesPerLine())};
}

bool ScreenGrabber::isNative(const Slot& slot)
{
    return slot.image && slot.view.bits == reinterpret_cast<const uchar*>(slot.image->data);
}

QRegion ScreenGrabber::changedRows(const Slot& a, const Slot& b) const
{
    const QRect whole(0, 0, a.view.width, a.view.height);
    if (a.area != b.area || a.view.stride != b.view.stride) {
        return QRegion(whole);
    }
    const std::size_t rowBytes = std::size_t(a.view.width) * 4;
    QList<QRect> bands;
    int start = -1;
    for (int y = 0; y <= a.view.height; ++y) {
        const bool differs = y < a.view.height &&
                             std::memcmp(a.view.bits + std::size_t(y) * a.view.stride,
                                         b.view.bits + std::size_t(y) * b.view.stride, rowBytes) != 0;
        if (differs && start < 0) {
            start = y;
        } else if (!differs && start >= 0) {
            bands.append(QRect(0, start, a.view.width, y - start));
            start = -1;
        }
    }
    QRegion changed;
    changed.setRects(bands.constData(), int(bands.size()));
    return changed;
}

bool ScreenGrabber::readPart(Slot& kept, const QRect& area, const QRect& part)
{
    const int screen = DefaultScreen(m_display);
    const QPoint at = area.topLeft() + part.topLeft();
    XImage* read = nullptr;
    bool shared = false;
    // The other buffer's segment holds the part for the moment of the copy.
    Slot& scratch = *m_slots[m_last == 0 ? 1 : 0];
    if (m_useShm && ensureSharedImage(scratch, area.size())) {
        read = XShmCreateImage(m_display, DefaultVisual(m_display, screen), DefaultDepth(m_display, screen), ZPixmap,
                               scratch.shm.shmaddr, &scratch.shm, unsigned(part.width()), unsigned(part.height()));
        shared = read != nullptr;
        if (read && !XShmGetImage(m_display, DefaultRootWindow(m_display), read, at.x(), at.y(), AllPlanes)) {
            read->data = nullptr;
            XDestroyImage(read);
            read = nullptr;
            shared = false;
        }
    }
    if (!read) {
        X11ErrorTrap trap(m_display);
        read = XGetImage(m_display, DefaultRootWindow(m_display), at.x(), at.y(), unsigned(part.width()),
                         unsigned(part.height()), AllPlanes, ZPixmap);
        if (trap.failed() && read) {
            XDestroyImage(read);
            read = nullptr;
        }
    }
    if (!read) {
        return false;
    }
    const bool sameFormat = read->bits_per_pixel == kept.image->bits_per_pixel &&
                            read->byte_order == kept.image->byte_order && read->red_mask == kept.image->red_mask;
    int first = -1;
    int last = -1;
    if (sameFormat) {
        const std::size_t rowBytes = std::size_t(part.width()) * 4;
        for (int y = 0; y < part.height(); ++y) {
            const char* from = read->data + std::size_t(y) * read->bytes_per_line;
            char* to = kept.image->data + std::size_t(part.y() + y) * kept.view.stride + std::size_t(part.x()) * 4;
            if (std::memcmp(to, from, rowBytes) != 0) {
                std::memcpy(to, from, rowBytes);
                first = first < 0 ? y : first;
                last = y;
            }
        }
    }
    if (shared) {
        read->data = nullptr;
    }
    XDestroyImage(read);
    if (first >= 0) {
        m_changed += QRect(part.x(), part.y() + first, part.width(), last - first + 1);
    }
    return sameFormat;
}

bool ScreenGrabber::grabParts(Slot& kept, const QRect& area, const QRegion& parts)
{
    m_changed = QRegion();
    for (const QRect& part : parts) {
        if (!readPart(kept, area, part)) {
            return false;
        }
    }
    return true;
}

std::optional<GrabbedImage> ScreenGrabber::grab(QRect area)
{
    // A size change that has arrived is taken before the screen is clipped to.
    screenChanges();
    const QRect screen = screenRect();
    area = area.isEmpty() ? screen : area.intersected(screen);
    m_unchanged = false;
    const QRect whole(QPoint(0, 0), area.size());
    m_changed = QRegion(whole);
    if (area.isEmpty()) {
        return std::nullopt;
    }
    Slot* kept = m_last >= 0 && m_slots[m_last]->area == area ? m_slots[m_last].get() : nullptr;
    if (m_damage) {
        // Cleared before the read, so a change drawn while it runs stays
        // damaged and is read next time.
        QRegion damaged = takeDamageRegion().intersected(area).translated(-area.topLeft());
        if (m_last < 0) {
            // The screen changed just now.
            kept = nullptr;
        }
        if (kept && damaged.isEmpty()) {
            m_lastRead = QRegion();
            m_unchanged = true;
            m_changed = QRegion();
            return kept->view;
        }
        if (damaged.rectCount() > maxDamageParts) {
            damaged = damaged.boundingRect();
        }
        const bool partial = regionPixels(damaged) * 100 <= qint64(whole.width()) * whole.height() * maxDamagePercent;
        if (kept && partial && isNative(*kept)) {
            m_lastRead = damaged.translated(area.topLeft());
            const bool ok = grabParts(*kept, area, damaged);
            if (m_afterRead) {
                m_afterRead();
            }
            if (!ok) {
                // Partly written: the next grab reads it whole.
                m_last = -1;
                m_changed = QRegion(whole);
                return std::nullopt;
            }
            ++m_reads;
            ++m_partialReads;
            m_unchanged = m_changed.isEmpty();
            return kept->view;
        }
    }
    const int next = m_last == 0 ? 1 : 0;
    Slot& slot = *m_slots[next];
    m_lastRead = QRegion(area);
    bool ok = false;
    bool sharedFailed = false;
    if (m_useShm) {
        ok = grabShared(slot, area);
        sharedFailed = !ok;
        if (sharedFailed) {
            releaseImage(slot);
        }
    }
    if (!ok) {
        ok = grabPlain(slot, area);
        // A server that refuses the segment (another host, another
        // namespace) but answers a plain read will go on refusing it. A read
        // that fails both ways (an area the screen has just lost) says
        // nothing about shared memory.
        if (ok && sharedFailed) {
            m_useShm = false;
        }
    }
    if (!ok) {
        // What the failed read was for is read whole next time.
        m_last = -1;
        return std::nullopt;
    }
    ++m_reads;
    if (m_afterRead) {
        m_afterRead();
    }
    slot.area = area;
    describe(slot);
    if (kept) {
        // Every row, not only the damaged ones: a change drawn while the
        // read ran may be in the new picture outside the damage taken
        // before it, and the next grab compares against this picture.
        m_changed = changedRows(slot, *kept);
        m_unchanged = m_changed.isEmpty();
    }
    m_last = next;
    return slot.view;
}

} // namespace tessivo::native
