#pragma once

#include "services/lan_http_request.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tessivo {

/// The answer to a request the LAN server does not take from a peer.
struct LanRefusal {
    int status = 403;
    QString text;
};

/// Whether a request comes from a viewer rather than from a web page that
/// a browser on the network runs: its Host must be an IP literal,
/// "localhost" or one of `ownNames` (so a name rebound to this computer is
/// refused); it carries no Origin and no Sec-Fetch-Site other than "none"
/// or "same-origin" (what browsers add to a page's requests); and a body
/// comes only as JSON, which a page cannot send across sites without
/// asking first. None when the request is taken.
std::optional<LanRefusal> lanPeerRefusal(const LanHttpRequest& request,
                                         const QStringList& ownNames);

/// This computer's own names as peers may write them in Host (lower case):
/// its host name, and that name under ".local".
QStringList lanOwnHostNames();

} // namespace tessivo
