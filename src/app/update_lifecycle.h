#pragma once

#include <QWidget>

namespace tessivo {

class AppUpdateProvider;

/// Wraps the application view (shown unchanged) and asks the update holder
/// for a due check after the first frame and on every return to the
/// foreground. The holder decides whether a check is due.
class UpdateLifecycle : public QWidget {
    Q_OBJECT
public:
    /// Takes ownership of `child`; the holder must outlive the wrapper.
    UpdateLifecycle(AppUpdateProvider& provider, QWidget* child, QWidget* parent = nullptr);

    QWidget* child() const { return m_child; }

    /// The application's lifecycle change (connected to the application).
    void applicationStateChanged(Qt::ApplicationState state);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void requestCheck();

    AppUpdateProvider& m_provider;
    QWidget* m_child;
    bool m_firstFrameSeen = false;
};

} // namespace tessivo
