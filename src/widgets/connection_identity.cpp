/*
 * Implements ConnectionIdentity over the two providers, held through QPointer so that a provider
 * destroyed after ofHolders reads as none instead of dangling.
 */
#include "widgets/connection_identity.h"

#include "providers/auth_provider.h"
#include "providers/settings_provider.h"
#include "utils/endpoint_scope.h"

#include <QPointer>

namespace tessivo {

namespace {

class HolderIdentity final : public ConnectionIdentity {
public:
    HolderIdentity(AuthProvider* auth, SettingsProvider* settings)
        : m_auth(auth), m_settings(settings)
    {
    }

    std::optional<QString> accountToken() const override
    {
        // None both when the provider is gone and when it has no session.
        if (!m_auth || !m_auth->session()) {
            return std::nullopt;
        }
        return m_auth->session()->token;
    }
    std::optional<QString> serverScope() const override
    {
        if (!m_settings) {
            return std::nullopt;
        }
        return normalizedEndpointScope(m_settings->signalingServer());
    }
    void watch(QObject* receiver, std::function<void()> onChange) override
    {
        if (m_auth) {
            // Each connection is tied to receiver, so onChange stops with it; a provider already
            // gone gets no connection, and calling watch twice makes onChange run twice per
            // change.
            QObject::connect(m_auth, &AuthProvider::changed, receiver, onChange);
        }
        if (m_settings) {
            QObject::connect(m_settings, &SettingsProvider::changed, receiver, onChange);
        }
    }

private:
    QPointer<AuthProvider> m_auth;
    QPointer<SettingsProvider> m_settings;
};

} // namespace

std::shared_ptr<ConnectionIdentity> ConnectionIdentity::ofHolders(AuthProvider* auth,
                                                                  SettingsProvider* settings)
{
    return std::make_shared<HolderIdentity>(auth, settings);
}

} // namespace tessivo
