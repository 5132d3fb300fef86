/*
 * Defines the app's route table and resolves a location string against it. appRoutes builds rows
 * of three kinds: shell pages with a branch index, pure redirects, and pages above the shell, some
 * of them with platform-dependent redirects. resolveLocation splits off the query and matches the
 * path segment by segment in table order. It follows redirects by looping on the new location,
 * then fills in decoded path and query parameters plus the row's query defaults. Each failure
 * becomes a RouteMatch on the error page carrying the reason: a path without a leading slash, no
 * matching row, an undecodable parameter or too many redirects.
 */
#include "utils/app_router_table.h"

#include <QStringDecoder>
#include <QStringList>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace tessivo {

std::optional<QString> RouteMatch::queryValue(const QString& name) const
{
    const auto found = query.constFind(name);
    if (found == query.constEnd())
        return std::nullopt;
    return *found;
}

QString shellBranchLocation(int branch)
{
    static const QStringList locations{u"/"_s, u"/assist"_s, u"/wake"_s, u"/settings"_s, u"/me"_s};
    // A branch outside 0..4 falls back to the first branch's location.
    return locations.value(branch, u"/"_s);
}

QList<RouteDef> appRoutes(const PlatformCapabilities& platform)
{
    const bool desktop = platform.isDesktop();
    // Wraps a fixed target as a redirect callback that always answers with it.
    auto to = [](QString target) {
        return [target = std::move(target)]() -> std::optional<QString> { return target; };
    };
    auto shell = [](QString pattern, RoutePage page, int branch,
                    QList<std::pair<QString, QString>> defaults = {}) {
        return RouteDef{std::move(pattern), RouteKind::shell, page, branch, std::move(defaults), {}};
    };
    auto redirect = [](QString pattern, std::function<std::optional<QString>()> target) {
        return RouteDef{std::move(pattern), RouteKind::redirect, RoutePage::error, -1, {},
                        std::move(target)};
    };
    auto above = [](QString pattern, RoutePage page,
                    QList<std::pair<QString, QString>> defaults = {},
                    std::function<std::optional<QString>()> redirect = {}) {
        return RouteDef{std::move(pattern), RouteKind::aboveShell, page, -1, std::move(defaults),
                        std::move(redirect)};
    };
    // resolveLocation takes the first row that matches, so a more specific pattern must come
    // before a broader one of the same length.
    return {
        shell(u"/"_s, RoutePage::myDevices, 0, {{u"filter"_s, u"全部"_s}}),
        shell(u"/device/:key"_s, RoutePage::deviceDetail, 0),
        shell(u"/assist"_s, RoutePage::remoteAssist, 1),
        shell(u"/wake"_s, RoutePage::wake, 2),
        shell(u"/settings"_s, RoutePage::settings, 3, {{u"section"_s, u"general"_s}}),
        shell(u"/me"_s, RoutePage::profile, 4),
        redirect(u"/cloud"_s, to(u"/"_s)),
        redirect(u"/addressbook"_s, to(u"/?filter=收藏"_s)),
        redirect(u"/connection-settings"_s, to(u"/settings?section=network"_s)),
        redirect(u"/wake/test/:id"_s, to(u"/wake"_s)),
        redirect(u"/wake/scan"_s, to(u"/wake"_s)),
        redirect(u"/wake/target/:id"_s, to(u"/wake"_s)),
        redirect(u"/wake/setup"_s, to(u"/wake"_s)),
        above(u"/saved"_s, RoutePage::addressBook),
        above(u"/remote/:sessionId"_s, RoutePage::remoteDesktop),
        above(u"/files/:sessionId"_s, RoutePage::fileManager),
        above(u"/login"_s, RoutePage::accountLogin),
        above(u"/register"_s, RoutePage::accountRegister),
        // The phone's host loop has no page on a desktop; unattended access
        // exists only there.
        above(u"/mobile-host"_s, RoutePage::mobileHost, {},
              [desktop]() -> std::optional<QString> {
                  // desktop was captured when the table was built; the callback reads it on each
                  // resolution.
                  if (desktop)
                      return u"/settings"_s;
                  return std::nullopt;
              }),
        above(u"/gesture-guide"_s, RoutePage::gestureGuide),
        above(u"/logs"_s, RoutePage::connectionLog),
        above(u"/unattended-setup"_s, RoutePage::unattendedSetup, {},
              [desktop]() -> std::optional<QString> {
                  if (desktop)
                      return std::nullopt;
                  return u"/settings"_s;
              }),
    };
}

namespace {

/// Percent-decodes one segment; none when the bytes are not UTF-8.
std::optional<QString> decodeSegment(const QString& raw)
{
    // Percent escapes become raw bytes first and are decoded as UTF-8 only afterwards, so a
    // character spread over several escapes, such as %C3%A9, decodes as one character.
    const QByteArray bytes = QByteArray::fromPercentEncoding(raw.toUtf8());
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

/// The path's segments, still encoded ("/" gives none).
QStringList segmentsOf(const QString& path)
{
    if (path == u"/"_s)
        return {};
    // E.g. "/device/ab" gives ["device", "ab"]; a trailing slash adds an empty last segment, which
    // a parameter segment rejects.
    return path.mid(1).split(u'/');
}

enum class MatchResult { no, yes, badEncoding };

MatchResult matchPattern(const RouteDef& route, const QStringList& segments,
                         QHash<QString, QString>& params)
{
    const QStringList pattern = segmentsOf(route.pattern);
    // Segment counts must match exactly, so "/device" alone does not match "/device/:key".
    if (pattern.size() != segments.size())
        return MatchResult::no;
    // Collected locally and moved into params only on a full match, so a failed candidate leaves
    // nothing behind in the caller's map, which is reused for the next row.
    QHash<QString, QString> found;
    bool badEncoding = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern[i].startsWith(u':')) {
            if (segments[i].isEmpty())
                return MatchResult::no;
            // Decoded only after the split, so an encoded "/" stays inside.
            const std::optional<QString> value = decodeSegment(segments[i]);
            if (!value)
                badEncoding = true;
            else
                found.insert(pattern[i].mid(1), *value);
        } else if (pattern[i] != segments[i]) {
            return MatchResult::no;
        }
    }
    if (badEncoding)
        return MatchResult::badEncoding;
    params = std::move(found);
    return MatchResult::yes;
}

RouteMatch errorMatch(const QString& location, const QString& path, int redirects, QString why)
{
    RouteMatch match;
    match.location = location;
    match.path = path;
    match.page = RoutePage::error;
    match.redirects = redirects;
    match.error = std::move(why);
    return match;
}

} // namespace

RouteMatch resolveLocation(const QList<RouteDef>& table, const QString& start, int maxRedirects)
{
    QString location = start;
    for (int redirects = 0;; ++redirects) {
        const qsizetype queryAt = location.indexOf(u'?');
        const QString path = queryAt < 0 ? location : location.left(queryAt);
        const QString queryText = queryAt < 0 ? QString() : location.mid(queryAt + 1);
        if (!path.startsWith(u'/'))
            return errorMatch(location, path, redirects, u"no route for "_s + location);
        const QStringList segments = segmentsOf(path);

        const RouteDef* route = nullptr;
        QHash<QString, QString> params;
        for (const RouteDef& candidate : table) {
            const MatchResult result = matchPattern(candidate, segments, params);
            // Ends the search even if a later row would match.
            if (result == MatchResult::badEncoding)
                return errorMatch(location, path, redirects,
                                  u"undecodable parameter in "_s + location);
            if (result == MatchResult::yes) {
                route = &candidate;
                break;
            }
        }
        if (!route)
            return errorMatch(location, path, redirects, u"no route for "_s + location);

        if (route->redirect) {
            // A callback answering none keeps the row, which is how the above-shell pages stay put
            // on the platform they belong to.
            if (std::optional<QString> target = route->redirect()) {
                // Redirects are counted from 0, so with the default 5 the fifth redirect is
                // followed and a sixth gives the error.
                if (redirects >= maxRedirects)
                    return errorMatch(location, path, redirects,
                                      u"too many redirects at "_s + location);
                location = *target;
                continue;
            }
        }
        // A redirect-only row whose callback answered none has no page of its own.
        if (route->kind == RouteKind::redirect)
            return errorMatch(location, path, redirects, u"no route for "_s + location);

        RouteMatch match;
        match.location = location;
        match.path = path;
        match.page = route->page;
        match.branch = route->kind == RouteKind::shell ? route->branch : -1;
        match.params = std::move(params);
        match.redirects = redirects;
        const QUrlQuery query(queryText);
        // For a name repeated in the query, insert overwrites, so the last value wins.
        for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded))
            match.query.insert(name, value);
        // Defaults apply only to names the query lacks; e.g. "/settings?section=network" keeps
        // network, while plain "/settings" gets general.
        for (const auto& [name, fallback] : route->queryDefaults) {
            if (!match.query.contains(name))
                match.query.insert(name, fallback);
        }
        return match;
    }
}

} // namespace tessivo
