#pragma once

#include <QString>
#include <QWidget>

#include <chrono>

namespace tessivo {

class AppUpdateProvider;
class SnackBarHost;
class SystemAppearance;
class ThemeAnimator;
class UpdateLifecycle;

/// The application view, built once: the main window titled "Tessivo". A
/// press that no control takes ends editing; the update lifecycle wraps the
/// router's view; the theme follows the setting (and the system for any
/// value but "light" and "dark"), animated.
class AppWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds themeDuration{200};

    /// Takes `routerView`; `updates` and `appearance` must outlive the window.
    AppWindow(AppUpdateProvider& updates, SystemAppearance& appearance, QWidget* routerView,
              QWidget* parent = nullptr);
    ~AppWindow() override;

    /// Applies a theme setting; only the theme changes, never the pages.
    void setThemeMode(const QString& mode);
    QString themeMode() const { return m_mode; }

    SnackBarHost* snackBars() const { return m_snackBars; }
    UpdateLifecycle* lifecycle() const { return m_lifecycle; }
    ThemeAnimator* themeAnimator() const { return m_theme; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    SystemAppearance& m_appearance;
    UpdateLifecycle* m_lifecycle;
    SnackBarHost* m_snackBars;
    ThemeAnimator* m_theme;
    QString m_mode = QStringLiteral("system");
};

} // namespace tessivo
