#pragma once

#include "models/app_error.h"

namespace tessivo {

/// A failure of the update subsystem with its finished user-facing message.
class UpdateFailure : public AppError {
public:
    explicit UpdateFailure(const QString& message) : AppError(message) {}
};

} // namespace tessivo
