/*
 * Converts the runner's reply map to a LoginItemState and back, reading each flag as true only
 * when it is a real boolean true.
 */
#include "models/login_item_state.h"

namespace tessivo {

namespace {

bool isExactlyTrue(const QVariantMap& map, const QString& key)
{
    const QVariant value = map.value(key);
    // A string "true" or the integer 1 reads as false, as does a missing key, whose default
    // QVariant has no bool type.
    return value.typeId() == QMetaType::Bool && value.toBool();
}

} // namespace

LoginItemState LoginItemState::fromMap(const QVariant& reply)
{
    if (reply.typeId() != QMetaType::QVariantMap) {
        return {};
    }
    const QVariantMap map = reply.toMap();
    return {isExactlyTrue(map, QStringLiteral("supported")),
            isExactlyTrue(map, QStringLiteral("enabled")),
            isExactlyTrue(map, QStringLiteral("requiresApproval"))};
}

QVariantMap LoginItemState::toMap() const
{
    return {{QStringLiteral("supported"), supported},
            {QStringLiteral("enabled"), enabled},
            {QStringLiteral("requiresApproval"), requiresApproval}};
}

} // namespace tessivo
