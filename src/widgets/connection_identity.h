#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tessivo {

class AuthProvider;
class SettingsProvider;

/// Who is signed in, and to which server: what a connect flow notes when it
/// starts and checks after every wait, so that a sign-out or a change of
/// server makes it drop what it was doing.
class ConnectionIdentity {
public:
    virtual ~ConnectionIdentity() = default;

    /// The signed-in account's token; none when signed out.
    virtual std::optional<QString> accountToken() const = 0;
    /// The normalised scope of the configured server; none when unset.
    virtual std::optional<QString> serverScope() const = 0;
    /// Calls `onChange` whenever either may have changed, until `receiver`
    /// is destroyed.
    virtual void watch(QObject* receiver, std::function<void()> onChange) = 0;

    /// The app's identity: the token of the account holder's session and the
    /// scope of the settings holder's server, following both holders'
    /// changed(). Either may be missing (then it counts as none).
    static std::shared_ptr<ConnectionIdentity> ofHolders(AuthProvider* auth,
                                                         SettingsProvider* settings);
};

} // namespace tessivo
