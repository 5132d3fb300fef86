/*
 * Renders SVG icons from resources into images tinted with one colour, and hands them out for
 * direct painting, as pixmaps or as QIcons. An icon's enum value indexes its name, which gives its
 * resource path. One renderer per icon is made on first use and kept, and tinted images are cached
 * by icon, pixel size and colour. The QIcon engine resolves its palette colour on each request and
 * uses the tertiary text colour when disabled.
 */
#include "ui/ts_icons.h"

#include <QCache>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>

#include <array>
#include <memory>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

const std::array<QString, TsIcons::count>& names()
{
    // Order must match the TsIcon enum, because an icon's value is its index here and the array
    // size is TsIcons::count.
    static const std::array<QString, TsIcons::count> list = {
        u"add"_s,
        u"android"_s,
        u"apps"_s,
        u"archive"_s,
        u"arrow_back"_s,
        u"arrow_forward"_s,
        u"backspace"_s,
        u"badge"_s,
        u"brightness"_s,
        u"cancel"_s,
        u"check"_s,
        u"check_circle"_s,
        u"checklist"_s,
        u"chevron_left"_s,
        u"chevron_right"_s,
        u"cleaning"_s,
        u"clipboard"_s,
        u"close"_s,
        u"cloud"_s,
        u"cloud_sync"_s,
        u"code"_s,
        u"computer"_s,
        u"contacts"_s,
        u"contrast"_s,
        u"copy"_s,
        u"dark_mode"_s,
        u"desktop"_s,
        u"devices"_s,
        u"devices_filled"_s,
        u"devices_other"_s,
        u"display"_s,
        u"document"_s,
        u"double_tap"_s,
        u"download"_s,
        u"edit"_s,
        u"error"_s,
        u"expand_less"_s,
        u"expand_more"_s,
        u"eye"_s,
        u"eye_off"_s,
        u"face"_s,
        u"file"_s,
        u"film"_s,
        u"fingerprint"_s,
        u"folder"_s,
        u"folder_open"_s,
        u"fullscreen"_s,
        u"fullscreen_exit"_s,
        u"globe"_s,
        u"hand"_s,
        u"headset"_s,
        u"headset_filled"_s,
        u"history"_s,
        u"home"_s,
        u"image"_s,
        u"info"_s,
        u"keyboard"_s,
        u"keyboard_return"_s,
        u"laptop"_s,
        u"link"_s,
        u"lock"_s,
        u"logout"_s,
        u"menu"_s,
        u"more_horiz"_s,
        u"more_vert"_s,
        u"mouse"_s,
        u"move"_s,
        u"music"_s,
        u"network"_s,
        u"person"_s,
        u"person_add"_s,
        u"person_filled"_s,
        u"person_remove"_s,
        u"person_search"_s,
        u"phone"_s,
        u"phone_android"_s,
        u"phone_iphone"_s,
        u"phone_link"_s,
        u"power"_s,
        u"power_filled"_s,
        u"qr_code"_s,
        u"refresh"_s,
        u"replay"_s,
        u"restart"_s,
        u"save"_s,
        u"screen_share"_s,
        u"search"_s,
        u"send"_s,
        u"settings"_s,
        u"settings_filled"_s,
        u"shield"_s,
        u"signal"_s,
        u"star"_s,
        u"star_filled"_s,
        u"swap"_s,
        u"swipe"_s,
        u"tag"_s,
        u"television"_s,
        u"timer"_s,
        u"touch"_s,
        u"trash"_s,
        u"tune"_s,
        u"upload"_s,
        u"verified_user"_s,
        u"wifi_off"_s,
        u"windows_app"_s,
        u"zoom_in"_s,
    };
    return list;
}

QSvgRenderer* renderer(TsIcon icon)
{
    // One renderer per icon, created on first request and kept for the life of the program, so
    // each SVG is loaded once.
    static std::array<std::unique_ptr<QSvgRenderer>, TsIcons::count> renderers;
    auto& slot = renderers[static_cast<size_t>(icon)];
    if (!slot) {
        slot = std::make_unique<QSvgRenderer>(TsIcons::path(icon));
    }
    return slot.get();
}

QImage tinted(TsIcon icon, QSize pixels, const QColor& color)
{
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        renderer(icon)->render(&p, QRectF(QPointF(0, 0), QSizeF(pixels)));
    }
    // Drawings are black ink; white marks inside a filled shape are holes.
    // So coverage is alpha times darkness, and the colour is the one asked for.
    QImage out(pixels, QImage::Format_ARGB32);
    const QRgb rgb = color.rgb();
    const int colorAlpha = color.alpha();
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < pixels.width(); ++x) {
            const QRgb px = qUnpremultiply(src[x]);
            // Coverage is alpha times darkness: opaque black (alpha 255, gray 0) gives 255, opaque
            // white gives 0, and black at alpha 128 gives 128. The requested colour's alpha then
            // scales it, so a colour at alpha 128 turns 255 into 128.
            const int ink = qAlpha(px) * (255 - qGray(px)) / 255;
            dst[x] = qRgba(qRed(rgb), qGreen(rgb), qBlue(rgb), ink * colorAlpha / 255);
        }
    }
    return out;
}

QImage cachedTinted(TsIcon icon, QSize pixels, const QColor& color)
{
    // Each insert below uses the default cost of 1, so up to 400 images are kept and the least
    // recently used are dropped.
    static QCache<QString, QImage> cache(400);
    // The key holds the icon value, the width and height in device pixels and the colour with its
    // alpha, so colours that differ only in alpha get separate entries.
    const QString key = u"%1/%2x%3/%4"_s.arg(static_cast<int>(icon))
                            .arg(pixels.width())
                            .arg(pixels.height())
                            .arg(color.rgba());
    if (QImage* hit = cache.object(key)) {
        return *hit;
    }
    QImage image = tinted(icon, pixels, color);
    // The cache owns the heap copy; the local image is returned so the result never depends on
    // that entry staying cached.
    cache.insert(key, new QImage(image));
    return image;
}

class TsIconEngine : public QIconEngine {
public:
    TsIconEngine(TsIcon icon, QColor TsPalette::*color) : m_icon(icon), m_color(color) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        TsIcons::paint(painter, m_icon, rect, colorFor(mode));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override
    {
        return QPixmap::fromImage(cachedTinted(m_icon, size, colorFor(mode)));
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        // Tints at size times scale in device pixels and marks the pixmap with that ratio, so it
        // draws at the requested logical size.
        QPixmap pm = QPixmap::fromImage(cachedTinted(m_icon, size * scale, colorFor(mode)));
        pm.setDevicePixelRatio(scale);
        return pm;
    }

    // Every requested size is reported as available, since the drawings render at any size.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine* clone() const override { return new TsIconEngine(m_icon, m_color); }
    QString key() const override { return u"TsIconEngine"_s; }

private:
    QColor colorFor(QIcon::Mode mode) const
    {
        // The palette is looked up again on every request with no widget given. Disabled uses
        // textTertiary, and every other mode uses the member given at construction.
        const TsPalette palette = TsPalette::of(nullptr);
        return mode == QIcon::Disabled ? palette.textTertiary : palette.*m_color;
    }

    TsIcon m_icon;
    QColor TsPalette::*m_color;
};

} // namespace

QString TsIcons::name(TsIcon icon)
{
    // at() checks the index against the table's bounds.
    return names().at(static_cast<size_t>(icon));
}

QString TsIcons::path(TsIcon icon)
{
    return u":/ts/icons/"_s + name(icon) + u".svg"_s;
}

void TsIcons::paint(QPainter* painter, TsIcon icon, const QRect& rect, const QColor& color)
{
    // An empty rect draws nothing, so no zero-sized image is made or cached.
    if (rect.isEmpty()) {
        return;
    }
    // Tinting at the device's pixel ratio keeps icons sharp on dense screens: a 24 rect at ratio 2
    // renders a 48 by 48 image, which is drawn back into the 24 rect.
    const qreal dpr = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
    const QImage image = cachedTinted(icon, rect.size() * dpr, color);
    painter->drawImage(rect, image);
}

QPixmap TsIcons::pixmap(TsIcon icon, int size, const QColor& color, qreal devicePixelRatio)
{
    QPixmap pm =
        QPixmap::fromImage(cachedTinted(icon, QSize(size, size) * devicePixelRatio, color));
    pm.setDevicePixelRatio(devicePixelRatio);
    return pm;
}

QIcon TsIcons::icon(TsIcon icon, QColor TsPalette::*color)
{
    return QIcon(new TsIconEngine(icon, color));
}

} // namespace tessivo
