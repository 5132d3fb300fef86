#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include "ui/ts_palette.h"

class QPainter;
class QRect;
class QWidget;

namespace tessivo {

/// The app's icons, drawn on a 24 by 24 grid and bundled as resources.
/// Filled forms (`…Filled`) mark a selected destination.
enum class TsIcon {
    add,
    android,
    apps,
    archive,
    arrowBack,
    arrowForward,
    backspace,
    badge,
    brightness,
    cancel,
    check,
    checkCircle,
    checklist,
    chevronLeft,
    chevronRight,
    cleaning,
    clipboard,
    close,
    cloud,
    cloudSync,
    code,
    computer,
    contacts,
    contrast,
    copy,
    darkMode,
    desktop,
    devices,
    devicesFilled,
    devicesOther,
    display,
    document,
    doubleTap,
    download,
    edit,
    error,
    expandLess,
    expandMore,
    eye,
    eyeOff,
    face,
    file,
    film,
    fingerprint,
    folder,
    folderOpen,
    fullscreen,
    fullscreenExit,
    globe,
    hand,
    headset,
    headsetFilled,
    history,
    home,
    image,
    info,
    keyboard,
    keyboardReturn,
    laptop,
    link,
    lock,
    logout,
    menu,
    moreHoriz,
    moreVert,
    mouse,
    move,
    music,
    network,
    person,
    personAdd,
    personFilled,
    personRemove,
    personSearch,
    phone,
    phoneAndroid,
    phoneIphone,
    phoneLink,
    power,
    powerFilled,
    qrCode,
    refresh,
    replay,
    restart,
    save,
    screenShare,
    search,
    send,
    settings,
    settingsFilled,
    shield,
    signal,
    star,
    starFilled,
    swap,
    swipe,
    tag,
    television,
    timer,
    touch,
    trash,
    tune,
    upload,
    verifiedUser,
    wifiOff,
    windowsApp,
    zoomIn,
};

class TsIcons {
public:
    static constexpr int count = static_cast<int>(TsIcon::zoomIn) + 1;

    /// Resource name of the icon, e.g. "power".
    static QString name(TsIcon icon);
    /// Resource path of the icon's drawing.
    static QString path(TsIcon icon);

    /// Paints the icon into `rect` in one colour.
    static void paint(QPainter* painter, TsIcon icon, const QRect& rect, const QColor& color);
    static QPixmap pixmap(TsIcon icon, int size, const QColor& color, qreal devicePixelRatio = 1.0);

    /// A QIcon for standard controls whose colour is taken from the
    /// application's palette each time it is drawn, so it follows the theme;
    /// the disabled form uses the tertiary text colour.
    static QIcon icon(TsIcon icon, QColor TsPalette::*color = &TsPalette::textSecondary);
};

} // namespace tessivo
