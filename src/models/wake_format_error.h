#pragma once

#include "models/app_error.h"

namespace tessivo {

/// A wake record without its "id" (missing or empty). Like JsonFormatError it
/// is a defect of the reply: holders show their generic text for it.
class WakeFormatError : public AppError {
public:
    WakeFormatError() : AppError(QStringLiteral("开机数据缺少标识"), QStringLiteral("invalid_json")) {}
};

} // namespace tessivo
