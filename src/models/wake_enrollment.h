#pragma once

#include "models/json_read.h"

#include <QString>

namespace tessivo {

/// The reply to creating or re-enabling a home helper. The token goes to
/// the helper process only; it is never stored or printed.
struct WakeEnrollment {
    QString agentId;
    QString token;

    static WakeEnrollment fromJson(const Json& object);
};

} // namespace tessivo
