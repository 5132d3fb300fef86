/*
 * Holds one file transfer as a value. The with methods return a changed copy and leave the
 * original as it was. The defaulted equality compares every field, so two snapshots differ as soon
 * as the byte count or the state moves.
 */
#pragma once

#include "models/transfer_state.h"

#include <QString>

namespace tessivo {

/// One file transfer.
struct TransferProgress {
    /// Epoch milliseconds at the start.
    qint64 id = 0;
    /// The last path segment.
    QString fileName;
    qint64 totalBytes = 0;
    qint64 transferredBytes = 0;
    bool isUpload = false;
    TransferState state = TransferState::waiting;

    TransferProgress withTransferredBytes(qint64 bytes) const
    {
        TransferProgress copy = *this;
        copy.transferredBytes = bytes;
        return copy;
    }
    TransferProgress withState(TransferState newState) const
    {
        TransferProgress copy = *this;
        copy.state = newState;
        return copy;
    }

    bool operator==(const TransferProgress&) const = default;
};

} // namespace tessivo
