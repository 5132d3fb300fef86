/*
 * Turns a version text and an optional build number into an AppVersion, and compares or prints
 * such values. parse checks the text against a cached, anchored pattern before it builds anything,
 * so compareTo and toString can rely on three small non-negative parts.
 */
#include "models/app_version.h"

#include "models/update_format_error.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace tessivo {

AppVersion AppVersion::parse(const QString& version, std::optional<qint64> buildNumber)
{
    // ASCII digits and a whole-text match: "\d" would take other scripts'
    // digits and "$" would let a trailing newline through.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(u"([0-9]{1,6})\\.([0-9]{1,6})\\.([0-9]{1,6})"_s));
    const QRegularExpressionMatch match = pattern.match(version);
    if (!match.hasMatch() || (buildNumber && *buildNumber < 0)) {
        throw UpdateFormatError(u"版本信息无效"_s);
    }
    std::array<int, 3> parts{};
    for (int i = 0; i < 3; ++i) {
        // Each capture is at most six ASCII digits, so toInt cannot overflow. Leading zeros
        // vanish: "007" reads as 7, so "1.02.3" equals "1.2.3".
        parts[static_cast<size_t>(i)] = match.captured(i + 1).toInt();
    }
    return AppVersion(parts, buildNumber);
}

int AppVersion::compareTo(const AppVersion& other) const noexcept
{
    for (size_t i = 0; i < 3; ++i) {
        if (m_parts[i] != other.m_parts[i]) {
            return m_parts[i] < other.m_parts[i] ? -1 : 1;
        }
    }
    // A build number that only one side has is ignored, so 1.2.3 with build 5 compares equal to a
    // plain 1.2.3.
    if (m_buildNumber && other.m_buildNumber && *m_buildNumber != *other.m_buildNumber) {
        return *m_buildNumber < *other.m_buildNumber ? -1 : 1;
    }
    return 0;
}

QString AppVersion::toString() const
{
    return u"%1.%2.%3"_s.arg(m_parts[0]).arg(m_parts[1]).arg(m_parts[2]);
}

} // namespace tessivo
