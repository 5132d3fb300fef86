#pragma once

#include "models/app_error.h"

namespace tessivo {

/// A JSON text or value that does not have the shape a reader needs: bad
/// syntax, a missing required key or a value of the wrong type. Code
/// "invalid_json"; the message names the key.
class JsonFormatError : public AppError {
public:
    explicit JsonFormatError(const QString& detail)
        : AppError(QStringLiteral("数据格式不正确：") + detail, QStringLiteral("invalid_json")),
          m_detail(detail)
    {
    }
    const QString& detail() const noexcept { return m_detail; }

private:
    QString m_detail;
};

} // namespace tessivo
