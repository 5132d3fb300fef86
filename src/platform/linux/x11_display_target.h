#pragma once

#include <QList>
#include <QRect>
#include <QString>

#include <memory>

typedef struct _XDisplay Display;

namespace tessivo {

/// One monitor of the X screen, in root-window pixels.
struct X11Monitor {
    QString name;
    QRect geometry;
    bool primary = false;
};

/// The X display the host shows and controls, and which of its monitors is
/// being shown. The desktop host channel switches it; capture and input both
/// read it, so after a switch the picture and the pointer move together.
/// Lives on the UI thread.
class X11DisplayTarget {
public:
    /// `displayName` as for XOpenDisplay; empty means $DISPLAY.
    explicit X11DisplayTarget(QString displayName = {});
    ~X11DisplayTarget();
    X11DisplayTarget(const X11DisplayTarget&) = delete;
    X11DisplayTarget& operator=(const X11DisplayTarget&) = delete;

    /// The one the runner's channel handler and the app's input backend share.
    static X11DisplayTarget& shared();

    QString displayName() const { return m_displayName; }

    /// The UI thread's connection, opened on first use and retried on later
    /// calls while no X server answers; null then.
    Display* display();

    /// The monitors in XRandR's order (the order of "listDisplays"); the
    /// whole screen as one monitor when XRandR lists none; empty without a
    /// display. One round trip.
    QList<X11Monitor> monitors();

    /// Shows monitor `index`; false (and no change) when there is none.
    bool select(int index);
    /// The index last selected, -1 before any switch.
    int selectedIndex() const { return m_selected; }
    /// The monitor being shown: the one selected while it exists, else the
    /// primary one, else the first.
    int currentIndex();
    /// Root-window rectangle of the monitor being shown; empty without a
    /// display.
    QRect currentGeometry();

    /// The monitors of `display` as monitors() lists them; names cost one
    /// round trip each. Usable on any thread with its own connection.
    static QList<X11Monitor> readMonitors(Display* display, bool withNames = true);
    /// Which of `all` is shown when `selected` was selected (-1: none): the
    /// selected one while it exists, else the primary one, else the first.
    static int pickIndex(const QList<X11Monitor>& all, int selected);

private:

    QString m_displayName;
    Display* m_display = nullptr;
    int m_selected = -1;
};

} // namespace tessivo
