#pragma once

#include "models/update_failure.h"

namespace tessivo {

/// A download that was cancelled; callers tell it apart from a failure.
class UpdateCancelled : public UpdateFailure {
public:
    UpdateCancelled() : UpdateFailure(QStringLiteral("下载已取消")) {}
};

} // namespace tessivo
