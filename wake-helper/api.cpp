/*
 * Validates https origins and makes the helper's HTTP calls. validOrigin takes the text after the
 * scheme, splits it into authority and path, then checks the port and host with the helpers above.
 * API::call checks its stored origin again on every request, joins the trimmed origin with the
 * path, and adds the JSON and bearer headers. It then maps the transport's reply to a CallResult,
 * checking a non-2xx status before body faults and JSON parsing.
 */
#include "api.h"

#include <cctype>

namespace wake {

namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

bool validPort(std::string_view port)
{
    // Limiting the port to five digits keeps the value small before the range check. "65535"
    // passes, "65536" fails.
    if (port.empty() || port.size() > 5) {
        return false;
    }
    long value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    return value <= 65535;
}

bool validHost(std::string_view host)
{
    if (host.empty()) {
        return false;
    }
    // A bracketed literal needs at least one character between the brackets, and only hex digits,
    // colons and dots are allowed.
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') {
            return false;
        }
        for (char c : host.substr(1, host.size() - 2)) {
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') {
                return false;
            }
        }
        return true;
    }
    // A colon is refused here because any port was already split off by validOrigin.
    for (char c : host) {
        const auto u = static_cast<unsigned char>(c);
        // Characters that would end or reshape the authority in a URL.
        if (u <= 0x20 || u == 0x7f || c == '[' || c == ']' || c == '\\' || c == ':') {
            return false;
        }
    }
    return true;
}

std::string trimTrailingSlashes(std::string_view origin)
{
    while (!origin.empty() && origin.back() == '/') {
        origin.remove_suffix(1);
    }
    return std::string(origin);
}

} // namespace

Status validOrigin(std::string_view text)
{
    const Status refused = fault("invalid_https_origin");
    constexpr std::string_view scheme = "https://";
    if (!startsWithNoCase(text, scheme)) {
        return refused;
    }
    std::string_view rest = text.substr(scheme.size());
    for (char c : rest) {
        const auto u = static_cast<unsigned char>(c);
        // Refusing '@' keeps user information out, and refusing '?' and '#' keeps out queries and
        // fragments.
        if (c == '?' || c == '#' || c == '@' || u < 0x20 || u == 0x7f) {
            return refused;
        }
    }
    const size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    if (slash != std::string_view::npos && rest.substr(slash) != "/") {
        return refused;
    }
    std::string_view host = authority;
    // A colon counts as a port separator only after the last ']'. "[::1]:8443" gives host "[::1]"
    // and port "8443", while in "[::1]" the colon lies inside the brackets and the whole authority
    // is the host.
    const size_t close = authority.rfind(']');
    const size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
        if (!validPort(authority.substr(colon + 1))) {
            return refused;
        }
        host = authority.substr(0, colon);
    }
    if (!validHost(host)) {
        return refused;
    }
    return std::nullopt;
}

API::API(std::string origin, std::string token, std::shared_ptr<HttpTransport> client)
    : m_origin(std::move(origin)), m_token(std::move(token)), m_client(std::move(client))
{
}

CallResult API::call(std::string_view method, std::string_view path, const Json* body,
                     Json* reply) const
{
    // The origin is checked on each call because the constructor accepts any string.
    if (Status refused = validOrigin(m_origin)) {
        return {0, refused};
    }
    // A missing client or a path not starting with '/' fails before anything is sent, with status
    // 0.
    if (!m_client || path.empty() || path.front() != '/') {
        return {0, fault("invalid_request")};
    }
    HttpRequest request;
    request.method = std::string(method);
    request.url = trimTrailingSlashes(m_origin) + std::string(path);
    request.headers.emplace_back("Content-Type: application/json");
    if (!m_token.empty()) {
        request.headers.push_back("Authorization: Bearer " + m_token);
    }
    if (body) {
        request.body = jsonText(*body);
    }

    Result<HttpReply> sent = m_client->perform(request);
    if (!sent) {
        return {0, sent.error()};
    }
    const HttpReply& r = *sent;
    // A refusal is reported by its status whatever its body was like: a huge or broken error
    // body must not hide a 401 or a 404.
    if (r.status < 200 || r.status > 299) {
        return {r.status, HTTPError{r.status}};
    }
    // A 2xx reply whose body failed or was too large is still a fault, reported with its status.
    if (r.bodyFailed || r.bodyTooLarge) {
        return {r.status, fault("invalid_response")};
    }
    // A 204 has no body, so reply keeps whatever it held.
    if (reply && r.status != 204) {
        std::optional<Json> parsed = parseJson(r.body);
        if (!parsed) {
            return {r.status, fault("invalid_response")};
        }
        *reply = std::move(*parsed);
    }
    return {r.status, std::nullopt};
}

API newAPI(std::string origin, std::string token, std::shared_ptr<HttpTransport> client)
{
    return API(std::move(origin), std::move(token), std::move(client));
}

} // namespace wake
