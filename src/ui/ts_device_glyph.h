#pragma once

#include "ui/ts_icons.h"
#include "ui/ts_platform.h"

#include <QWidget>

#include <optional>

namespace tessivo {

/// Colours of a device glyph for its online state.
struct TsDeviceGlyphLook {
    QColor TsPalette::*fill;
    QColor TsPalette::*icon;
    /// The status dot's colour; none when the state is not known.
    std::optional<QColor TsPalette::*> dot;

    bool operator==(const TsDeviceGlyphLook&) const = default;
};

TsDeviceGlyphLook tsDeviceGlyphLook(std::optional<bool> online);
/// What the glyph shows, as a screen reader says it: the family's name and,
/// when known, "在线" or "离线" ("Windows · 在线").
QString tsDeviceGlyphName(TsPlatform platform, std::optional<bool> online);
/// The family picture of a platform.
TsIcon tsPlatformIcon(TsPlatform platform);

/// A rounded square with the device family's icon and, when the online state
/// is known, a ringed status dot over its bottom-right corner.
class TsDeviceGlyph : public QWidget {
    Q_OBJECT
public:
    TsDeviceGlyph(const QString& platform, std::optional<bool> online, int size = 44,
                  QWidget* parent = nullptr);

    TsPlatform platform() const { return m_platform; }
    std::optional<bool> online() const { return m_online; }
    int glyphSize() const { return m_size; }
    void setDevice(const QString& platform, std::optional<bool> online);
    /// The square within the widget; the dot may reach 2 beyond it.
    QRect squareRect() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TsPlatform m_platform;
    std::optional<bool> m_online;
    int m_size;
};

} // namespace tessivo
