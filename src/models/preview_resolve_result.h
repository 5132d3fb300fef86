#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace tessivo {

/// The server's answer to a resolve of a device id.
struct PreviewResolveResult {
    bool found = false;
    bool authorized = false;
    /// Present only when found and authorized.
    std::optional<QUrl> endpoint;
    std::optional<QString> platform;
    std::optional<QString> hostname;

    /// Not found, not authorized, nothing else.
    static PreviewResolveResult negative() { return {}; }

    bool operator==(const PreviewResolveResult&) const = default;
};

} // namespace tessivo
