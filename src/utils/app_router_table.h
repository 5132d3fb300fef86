#pragma once

#include "utils/platform_capabilities.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace tessivo {

/// The pages a location can show.
enum class RoutePage {
    myDevices,
    deviceDetail,
    remoteAssist,
    wake,
    settings,
    profile,
    addressBook,
    remoteDesktop,
    fileManager,
    accountLogin,
    accountRegister,
    mobileHost,
    gestureGuide,
    connectionLog,
    unattendedSetup,
    /// A location that matches nothing, or a redirect chain that never ends.
    error,
};

enum class RouteKind { shell, redirect, aboveShell };

/// One row of the router's table.
struct RouteDef {
    /// Path pattern; ":name" takes one non-empty segment.
    QString pattern;
    RouteKind kind = RouteKind::shell;
    RoutePage page = RoutePage::error;
    /// Shell branch (shell routes only).
    int branch = -1;
    /// Query parameters and the values they take when missing.
    QList<std::pair<QString, QString>> queryDefaults;
    /// Where the location goes instead, evaluated on every navigation; none
    /// keeps it.
    std::function<std::optional<QString>()> redirect;
};

/// A location resolved to its page.
struct RouteMatch {
    /// The location as navigated (after redirects), with its query.
    QString location;
    /// The path without its query, exactly as navigated.
    QString path;
    RoutePage page = RoutePage::error;
    /// Shell branch, or -1 for a page above the shell.
    int branch = -1;
    /// Path parameters, decoded.
    QHash<QString, QString> params;
    /// Query parameters, decoded, with the table's defaults for missing ones.
    QHash<QString, QString> query;
    /// Redirects followed to get here.
    int redirects = 0;
    /// Why the error page shows (error page only).
    QString error;

    bool aboveShell() const { return branch < 0; }
    QString param(const QString& name) const { return params.value(name); }
    /// A query parameter; none when it is missing and has no default.
    std::optional<QString> queryValue(const QString& name) const;
};

/// The shell's five branches and the location each one starts at.
inline constexpr int kShellBranchCount = 5;
QString shellBranchLocation(int branch);

/// The app's table, in the order the router matches it; the two platform
/// redirects follow `platform`.
QList<RouteDef> appRoutes(const PlatformCapabilities& platform);

/// Matches `location` against `table`, following redirects up to
/// `maxRedirects`; what matches nothing (or loops) resolves to the error page.
RouteMatch resolveLocation(const QList<RouteDef>& table, const QString& location,
                           int maxRedirects = 5);

} // namespace tessivo
