#pragma once

#include "ui/ts_palette.h"

#include <QFont>
#include <QStringList>

namespace tessivo {

/// Text roles of the type scale (names of the usual display/headline/title/
/// body/label scale).
enum class TsTextRole {
    displaySmall,
    headlineMedium,
    headlineSmall,
    titleLarge,
    titleMedium,
    titleSmall,
    bodyLarge,
    bodyMedium,
    bodySmall,
    labelLarge,
    labelMedium,
    labelSmall,
};

struct TsTextStyle {
    qreal size;       ///< logical pixels
    int weight;       ///< 100…900
    qreal lineHeight; ///< multiple of the size
    QColor TsPalette::*color;

    qreal lineHeightPx() const { return size * lineHeight; }
};

TsTextStyle tsTextStyle(TsTextRole role);

/// The font of a role, optionally with its own size or weight (0 keeps the
/// role's). Letter spacing stays 0.
QFont tsFont(TsTextRole role, qreal size = 0, int weight = 0);

/// A font of `px` logical pixels and `weight` in the app's families.
QFont tsFontPx(qreal px, int weight);

/// Families the app asks for, first choice first: an installed CJK family so
/// Chinese text renders with one consistent face, then the platform default.
QStringList chooseUiFontFamilies(const QStringList& installed, const QString& platformDefault);

/// The families chosen for this machine (computed once).
const QStringList& tsFontFamilies();

} // namespace tessivo
