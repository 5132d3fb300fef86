// Runs one call of the helper's server client and prints the outcome as one JSON line.
// The tests start it inside a private mount namespace that trusts their test CA.
#include "account_login.h"
#include "api.h"
#include "cancel_token.h"
#include "http_client.h"
#include "http_server_api.h"
#include "json_text.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

using namespace wake;

int main(int argc, char** argv)
{
    // With fewer than three positional arguments this is a usage error, and exit code 2 keeps it
    // apart from a finished call, which always exits 0.
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: %s origin method path [--token T] [--body JSON] [--headers-ms N] "
                     "[--cancel-after-ms N] [--login]\n",
                     argv[0]);
        return 2;
    }
    const std::string origin = argv[1], method = argv[2], path = argv[3];
    std::string token;
    std::optional<Json> body;
    HttpLimits limits;
    int cancelAfter = -1;
    bool login = false;
    bool targets = false;
    // Options after the path may come in any order, and unrecognised ones are skipped. An option
    // given last reads its value from the empty `next`, so a trailing `--headers-ms` becomes
    // atoi("") = 0 ms.
    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--token") {
            // The comma operator also steps `i` past the value just consumed.
            token = next, ++i;
        } else if (arg == "--body") {
            body = parseJson(next), ++i;
        } else if (arg == "--headers-ms") {
            limits.responseHeaders = std::chrono::milliseconds(std::atoi(next)), ++i;
        } else if (arg == "--total-ms") {
            limits.wholeRequest = std::chrono::milliseconds(std::atoi(next)), ++i;
        } else if (arg == "--cancel-after-ms") {
            cancelAfter = std::atoi(next), ++i;
        } else if (arg == "--login") {
            login = true;
        } else if (arg == "--targets") {
            targets = true;
        }
    }
    CancelToken cancel;
    std::thread canceller;
    // A negative delay means no canceller thread. Otherwise the thread fires the same token the
    // client was given, so the call in flight sees the cancellation.
    if (cancelAfter >= 0) {
        canceller = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(cancelAfter));
            cancel.cancel();
        });
    }
    auto client = std::make_shared<HttpClient>(&cancel, limits);
    Json out;
    // `--targets` wins over `--login`, and with neither flag one raw call is made with the
    // positional method and path.
    if (targets) {
        HttpServerApi server(newAPI(origin, token, client));
        Result<std::vector<TargetRecord>> list = server.targets();
        out["code"] = list ? "ok" : safeError(list.error());
        out["ids"] = Json::array();
        // On failure this loops over an empty vector, so "ids" is still printed as [].
        for (const TargetRecord& t : list ? *list : std::vector<TargetRecord>()) {
            out["ids"].push_back(t.id + "/" + t.name + "/" + (t.online ? "online" : "offline"));
        }
    } else if (login) {
        // Login reads whatever it needs from standard input.
        Result<API> api = accountLogin(origin, client, STDIN_FILENO, &cancel);
        out["code"] = api ? "ok" : safeError(api.error());
        out["token"] = api ? api->token() : "";
    } else {
        Json reply;
        CallResult r =
            newAPI(origin, token, client).call(method, path, body ? &*body : nullptr, &reply);
        out["status"] = r.status;
        out["code"] = r.error ? safeError(*r.error) : "ok";
        out["reply"] = reply;
    }
    // Joining first is required because destroying a joinable std::thread calls std::terminate.
    if (canceller.joinable()) {
        canceller.join();
    }
    // The outcome is carried in "code" rather than in the exit status.
    std::printf("%s\n", jsonText(out).c_str());
    return 0;
}
