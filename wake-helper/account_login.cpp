/*
 * Signs in to an account. It checks the origin, reads one bounded JSON credentials object from a
 * descriptor, and posts it to the login endpoint through a client with no token. The returned
 * token then goes into a new API that shares the same transport.
 */
#include "account_login.h"

#include "id_pattern.h"
#include "input_reader.h"
#include "json_reader.h"

namespace wake {

namespace {

constexpr std::size_t kCredentialsCap = 4096;

} // namespace

Result<API> accountLogin(const std::string& origin, std::shared_ptr<HttpTransport> client,
                         int inputFd, const CancelToken* cancel)
{
    if (Status refused = validOrigin(origin)) {
        return *refused;
    }
    const Error noCredentials = fault("credentials_stdin_required");
    // One byte past the cap is requested, so an oversized input is detected rather than silently
    // truncated.
    Result<std::string> input = readToEnd(inputFd, kCredentialsCap + 1, cancel);
    if (!input) {
        // Cancellation is passed through unchanged; every other read failure becomes the same
        // credentials error.
        return isCancelled(input.error()) ? input.error() : noCredentials;
    }
    if (input->size() > kCredentialsCap) {
        return noCredentials;
    }
    std::optional<Json> parsed = parseJson(*input);
    Credentials credentials;
    if (!parsed ||
        !JsonReader(*parsed)
             .text("username", credentials.username)
             .text("password", credentials.password)
             .ok() ||
        credentials.username.empty() || credentials.password.empty()) {
        return noCredentials;
    }

    // The empty token means the login request carries no Authorization header.
    API anonymous = newAPI(origin, "", client);
    const Json body = {{"username", credentials.username}, {"password", credentials.password}};
    Json reply;
    CallResult r = anonymous.call("POST", "/api/account/login", &body, &reply);
    if (!r.ok()) {
        return *r.error;
    }
    std::string token;
    // The token must match the id pattern before any client is built with it.
    if (!JsonReader(reply).text("token", token).ok() || !matchesIdPattern(token)) {
        return fault("invalid_response");
    }
    return newAPI(origin, std::move(token), std::move(client));
}

} // namespace wake
