#pragma once

#include <QString>

namespace tessivo {

/// Values fixed when the app is configured (TESSIVO_DEFAULT_SERVER and
/// friends in the top-level CMakeLists.txt), and what derives from them.
class BuildSettings {
public:
    /// The default server endpoint as configured.
    static QString defaultServerEndpoint();
    /// Its host, lower-cased.
    static QString defaultServerHost();
    /// Its https origin: "https://" and the host, with ":" and the port only
    /// when one other than 443 is configured.
    static QString defaultServerOrigin();
    /// The product's website, shown in the settings.
    static QString website();

    /// Replaces the configured endpoint for this process (tests); an empty
    /// text restores the configured one.
    static void overrideDefaultServer(const QString& endpoint);
};

} // namespace tessivo
