#pragma once

#include "models/login_item_state.h"
#include "platform/method_channel.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>

#include <optional>

namespace tessivo::native {

/// Serves the login-item channel with the XDG autostart entry
/// "tessivo.desktop": "status" and "set" (a bare flag), both answering the
/// state after the call. Failures are PlatformExceptions with the user's
/// text. There is no settings page to open on Linux.
class LoginItemHandler {
public:
    static inline const QString entryFileName = QStringLiteral("tessivo.desktop");

    /// `$XDG_CONFIG_HOME/autostart` when that is absolute, else
    /// `$HOME/.config/autostart` when HOME is absolute, else none.
    static std::optional<QString> autostartFolder(const QString& xdgConfigHome,
                                                  const QString& home);
    /// The same from this process's environment.
    static std::optional<QString> environmentFolder();

    /// The Exec value for `executable`: quoted and escaped as desktop
    /// entries require. Throws PlatformException for a path with a line
    /// break or one that is not absolute.
    static QString execValue(const QString& executable);

    /// `folder` none: no autostart folder could be found. `executable` is
    /// the program the entry starts (the running executable by default).
    explicit LoginItemHandler(std::optional<QString> folder = environmentFolder(),
                              QString executable = {});
    ~LoginItemHandler();
    LoginItemHandler(const LoginItemHandler&) = delete;
    LoginItemHandler& operator=(const LoginItemHandler&) = delete;

    /// Installs this handler for the channel; it removes itself when destroyed.
    void install(MethodChannelRegistry& registry);

    QCoro::Task<QVariant> handle(QString method, QVariant arguments);

    LoginItemState status() const;
    LoginItemState set(bool enabled);

private:
    QString entryPath() const;

    std::optional<QString> m_folder;
    QString m_executable;
    MethodChannelRegistry* m_registry = nullptr;
};

} // namespace tessivo::native
