#pragma once

#include "ui/ts_palette.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>

class QEvent;
class QVariantAnimation;
class QWidget;

namespace tessivo {

/// Switches the application (or one widget subtree) between the light and
/// the dark theme, interpolating every palette colour over the animation.
class ThemeAnimator : public QObject {
    Q_OBJECT
public:
    /// `scope` null themes the whole application.
    explicit ThemeAnimator(QWidget* scope = nullptr,
                           std::chrono::milliseconds duration = std::chrono::milliseconds(200),
                           QObject* parent = nullptr);
    ~ThemeAnimator() override;

    /// Applies the theme; animated from the current palette unless told not to.
    void setDark(bool dark, bool animated = true);
    /// Applies a theme setting: "light", "dark", anything else follows the system.
    void setMode(const QString& mode, bool systemDark, bool animated = true);
    /// Until `window` has painted its first frame, every change is applied
    /// at once: the first frame shows the final theme, never a fade into it.
    void animateOnlyAfterFirstFrame(QWidget* window);
    /// Whether any theme was applied yet.
    bool hasApplied() const { return m_applied; }

    bool isDark() const { return m_dark; }
    bool isAnimating() const;
    TsPalette current() const { return m_current; }

    /// "light" → false, "dark" → true, any other text → the system's appearance.
    static bool modeIsDark(const QString& mode, bool systemDark);

Q_SIGNALS:
    /// Each applied palette, including the frames of the animation.
    void paletteChanged(const tessivo::TsPalette& palette);
    void finished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply(const TsPalette& palette);

    QPointer<QWidget> m_scope;
    QVariantAnimation* m_animation;
    TsPalette m_from;
    TsPalette m_current = TsPalette::light();
    bool m_dark = false;
    bool m_applied = false;
    QPointer<QWidget> m_firstFrameWindow;
    bool m_waitsForFirstFrame = false;
};

} // namespace tessivo
