#pragma once

#include <QString>

namespace tessivo {

/// State of one file transfer, in this order.
enum class TransferState { waiting, transferring, completed, failed, cancelled };

/// The label shown for a state.
inline QString transferStateLabel(TransferState state)
{
    switch (state) {
    case TransferState::waiting:
        return QStringLiteral("等待中");
    case TransferState::transferring:
        return QStringLiteral("传输中");
    case TransferState::completed:
        return QStringLiteral("已完成");
    case TransferState::failed:
        return QStringLiteral("失败");
    case TransferState::cancelled:
        return QStringLiteral("已取消");
    }
    return {};
}

} // namespace tessivo
