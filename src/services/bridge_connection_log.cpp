// The connection log of TessivoBridgeService.
#include "services/tessivo_bridge_service.h"

#include "models/app_error.h"
#include "platform/clock.h"
#include "platform/preferences.h"
#include "services/bridge_keys.h"
#include "utils/endpoint_scope.h"
#include "utils/redact.h"

using namespace Qt::StringLiterals;


namespace tessivo {

QList<ConnectionRecord> TessivoBridgeService::dedupeConnectionHistory(const QList<ConnectionRecord>& records)
{
    QList<ConnectionRecord> out;
    QSet<QString> seen;
    for (const ConnectionRecord& record : records) {
        const QString scope = normalizedEndpointScope(record.endpointScope).value_or(u"legacy"_s);
        const QString key = scope + u'|' + record.peerId;
        if (seen.contains(key)) {
            continue;
        }
        seen.insert(key);
        out.append(record);
        if (out.size() == kConnectionLogCap) {
            break;
        }
    }
    return out;
}

QCoro::Task<QList<ConnectionRecord>> TessivoBridgeService::listConnectionHistory()
{
    co_return dedupeConnectionHistory(readConnectionHistory());
}

QList<ConnectionRecord> TessivoBridgeService::readConnectionHistory()
{
    const QString stored = m_deps.preferences.getString(bridge_keys::connectionLogs, QString());
    QList<ConnectionRecord> records;
    if (stored.trimmed().isEmpty()) {
        return records;
    }
    const Json list = json::parse(stored);
    json::requireArray(list, "连接记录");
    for (const Json& entry : list) {
        records.append(ConnectionRecord::fromJson(entry));
    }
    return records;
}

void TessivoBridgeService::saveConnectionHistory(const QList<ConnectionRecord>& records)
{
    Json list = Json::array();
    for (const ConnectionRecord& record : dedupeConnectionHistory(records)) {
        list.push_back(record.toJson());
    }
    m_deps.preferences.setString(bridge_keys::connectionLogs, json::dump(list));
}

void TessivoBridgeService::prependConnectionRecord(const ConnectionRecord& record)
{
    QList<ConnectionRecord> records = readConnectionHistory();
    records.prepend(record);
    saveConnectionHistory(records);
}

QCoro::Task<> TessivoBridgeService::recordConnectionFailure(QString failureReason, QString peerId)
{
    ConnectionRecord record;
    record.peerId = peerId;
    record.endpointScope = co_await apiBaseScope();
    record.peerHostname = u"远程设备 "_s + peerId;
    record.peerOs = u"未知系统"_s;
    record.connectedAt = m_deps.clock.now();
    // A typed LAN address is never a device id: its failure is a direct one.
    record.connectionType = isDirectDeviceAddress(peerId) ? ConnectionRecord::kDirectIp
                                                          : ConnectionRecord::kPreviewRegistry;
    record.status = ConnectionRecord::kFailed;
    // The log is kept on disk: a reason that quotes a secret must not keep it.
    record.failureReason = redact(failureReason);
    prependConnectionRecord(record);
}

} // namespace tessivo
