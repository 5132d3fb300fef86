#pragma once

#include <QString>

#include <array>
#include <optional>

namespace tessivo {

/// A three-part release version with an optional build number. Built only by
/// `parse`, so every value holds three parts of at most six digits.
class AppVersion {
public:
    /// Reads "a.b.c" (each part 1 to 6 ASCII digits, nothing around it) and a
    /// build number of 0 or more. Throws UpdateFormatError "版本信息无效".
    static AppVersion parse(const QString& version, std::optional<qint64> buildNumber = std::nullopt);

    const std::array<int, 3>& parts() const noexcept { return m_parts; }
    std::optional<qint64> buildNumber() const noexcept { return m_buildNumber; }

    /// Major, minor, patch; the build numbers decide only when both have one.
    int compareTo(const AppVersion& other) const noexcept;

    /// "a.b.c" in decimal; the build number is never part of it.
    QString toString() const;

private:
    AppVersion(std::array<int, 3> parts, std::optional<qint64> buildNumber)
        : m_parts(parts), m_buildNumber(buildNumber)
    {
    }

    std::array<int, 3> m_parts;
    std::optional<qint64> m_buildNumber;
};

} // namespace tessivo
