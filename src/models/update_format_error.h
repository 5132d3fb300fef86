#pragma once

#include <QString>

#include <stdexcept>

namespace tessivo {

/// A defect of the release manifest. Deliberately not an UpdateFailure: the
/// holder shows its general check failure instead of this text.
class UpdateFormatError : public std::runtime_error {
public:
    explicit UpdateFormatError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message)
    {
    }
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

} // namespace tessivo
