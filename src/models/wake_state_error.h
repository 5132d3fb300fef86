#pragma once

#include "models/app_error.h"

namespace tessivo {

/// A wake operation refused by the app's own rules (target online, no
/// helper, helper not started, ...). Its message is the user's text.
class WakeStateError : public AppError {
public:
    explicit WakeStateError(const QString& message) : AppError(message) {}
};

} // namespace tessivo
