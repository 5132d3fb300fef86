#pragma once

#include <QObject>

#include <memory>

namespace tessivo {

/// Whether the desktop asks for a dark appearance. Qt 6.4 has no public
/// query of the colour scheme, so the app reads it through this seam.
class SystemAppearance : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    /// Dark now; light until the desktop has answered, and when it never does.
    virtual bool isDark() const = 0;

    /// The platform's backend.
    static std::unique_ptr<SystemAppearance> createDefault();

Q_SIGNALS:
    /// The appearance changed.
    void changed();
};

} // namespace tessivo
