#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace tessivo {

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
};

} // namespace tessivo
