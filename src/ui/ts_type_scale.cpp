/*
 * Holds the type scale as a table of size, weight, line height and palette colour per role, and
 * builds fonts from it in the app's font families. tsFont fills in any size or weight it was not
 * given from the table and hands off to tsFontPx, which converts logical pixels to points. The
 * family list is chosen once per process from the installed fonts.
 */
#include "ui/ts_type_scale.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

using namespace Qt::StringLiterals;

namespace tessivo {

TsTextStyle tsTextStyle(TsTextRole role)
{
    using P = TsPalette;
    switch (role) {
    case TsTextRole::displaySmall:
        return {30, 700, 1.2, &P::textPrimary};
    case TsTextRole::headlineMedium:
        return {26, 700, 1.25, &P::textPrimary};
    case TsTextRole::headlineSmall:
        return {22, 700, 1.3, &P::textPrimary};
    case TsTextRole::titleLarge:
        return {19, 700, 1.3, &P::textPrimary};
    case TsTextRole::titleMedium:
        return {16, 600, 1.4, &P::textPrimary};
    case TsTextRole::titleSmall:
        return {14, 600, 1.4, &P::textPrimary};
    case TsTextRole::bodyLarge:
        return {16, 400, 1.5, &P::textPrimary};
    case TsTextRole::bodyMedium:
        return {14.5, 400, 1.5, &P::textPrimary};
    case TsTextRole::bodySmall:
        return {13, 400, 1.45, &P::textSecondary};
    case TsTextRole::labelLarge:
        return {14.5, 600, 1.4, &P::textPrimary};
    case TsTextRole::labelMedium:
        return {13, 500, 1.4, &P::textSecondary};
    case TsTextRole::labelSmall:
        return {12, 500, 1.4, &P::textTertiary};
    }
    // Only for a value outside the enum; it repeats bodyMedium.
    return {14.5, 400, 1.5, &P::textPrimary};
}

QStringList chooseUiFontFamilies(const QStringList& installed, const QString& platformDefault)
{
    static const QStringList cjk = {
        u"Noto Sans CJK SC"_s, u"Source Han Sans SC"_s,  u"PingFang SC"_s,
        u"Microsoft YaHei"_s,  u"WenQuanYi Micro Hei"_s, u"Droid Sans Fallback"_s,
    };
    QStringList out;
    // Only the first installed CJK family in this preference order is kept; e.g. with the second
    // and fourth installed, the list starts with the second.
    for (const QString& family : cjk) {
        if (installed.contains(family, Qt::CaseInsensitive)) {
            out << family;
            break;
        }
    }
    // Skipped when empty or already chosen, so the list never names a family twice.
    if (!platformDefault.isEmpty() && !out.contains(platformDefault, Qt::CaseInsensitive)) {
        out << platformDefault;
    }
    return out;
}

const QStringList& tsFontFamilies()
{
    // Cached at the first call, so fonts installed later in the process are not seen.
    static const QStringList families = chooseUiFontFamilies(
        QFontDatabase::families(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    return families;
}

QFont tsFontPx(qreal px, int weight)
{
    QFont font;
    font.setFamilies(tsFontFamilies());
    // Sizes are logical pixels; QFont only takes whole pixels, so go through
    // points at the screen's logical resolution to keep 14.5 and 11.5.
    qreal dpi = 96;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        dpi = screen->logicalDotsPerInchY();
    }
    // E.g. 14.5 px at 96 dpi is 14.5 * 72 / 96 = 10.875 pt; 96 is also used when there is no
    // primary screen.
    font.setPointSizeF(px * 72.0 / dpi);
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

QFont tsFont(TsTextRole role, qreal size, int weight)
{
    const TsTextStyle style = tsTextStyle(role);
    return tsFontPx(size > 0 ? size : style.size, weight > 0 ? weight : style.weight);
}

} // namespace tessivo
