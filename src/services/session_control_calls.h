#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

namespace tessivo {

class HttpClient;

/// Where a live session's control requests go: its endpoint and the token
/// the endpoint handed out at trust.
struct SessionControlTarget {
    QUrl endpoint;
    std::optional<QString> sessionToken;

    /// The endpoint with `path` in place of its own, its query kept, plus
    /// "session_token" when there is one.
    QUrl url(const QString& path) const;
};

/// The viewer's requests to a session endpoint: pointer input, text,
/// actions, quality, clipboard and the display list. None fails: a call
/// without a target, with a refused answer or a broken link gives false
/// (or nothing, or the fallback display list) and logs.
class SessionControlCalls {
public:
    using Json = nlohmann::ordered_json;
    using Target = std::optional<SessionControlTarget>;

    /// `client` is borrowed (the service's control client).
    explicit SessionControlCalls(HttpClient& client,
                                 std::chrono::milliseconds replyLimit = std::chrono::seconds(5));

    QCoro::Task<bool> sendRemoteTap(Target target, double x, double y);
    QCoro::Task<bool> sendRemoteLongPress(Target target, double x, double y);
    QCoro::Task<bool> sendRemoteDrag(Target target, double startX, double startY, double endX,
                                     double endY);
    QCoro::Task<bool> sendRemoteTextInput(Target target, QString text);
    QCoro::Task<bool> sendRemoteAction(Target target, QString action);
    /// `quality` 0 … 1, `fps` frames per second.
    QCoro::Task<bool> sendRemoteQuality(Target target, int fps, double quality);
    QCoro::Task<bool> sendRemoteClipboard(Target target, QString text);
    QCoro::Task<std::optional<QString>> fetchRemoteClipboard(Target target);
    /// The names of the remote displays; ["主显示器"] when they cannot be had.
    QCoro::Task<QStringList> fetchRemoteDisplays(Target target);

    /// POSTs a JSON body; true for a 200 whose body is empty or an object
    /// whose "ok" is not exactly false.
    QCoro::Task<bool> postControl(QUrl url, Json body);

private:
    QCoro::Task<bool> postPoint(Target target, QString path, double x, double y);

    HttpClient& m_client;
    std::chrono::milliseconds m_replyLimit;
};

} // namespace tessivo
