#pragma once

#include <QString>

#include <optional>

namespace tessivo {

class AppVersion;

/// The platform and processor of the running build, fixed for the process.
struct UpdateTarget {
    QString platform; ///< "macos", "linux", ...
    QString arch;     ///< "arm64" or "x64"; anything else has no in-app update

    /// The running build's own platform and processor.
    static UpdateTarget current();

    /// The package file name of `version` for this target, or none when the
    /// target has no package. This is the only place the name is made: it is
    /// never taken from manifest text.
    std::optional<QString> packageFileName(const AppVersion& version) const;

    friend bool operator==(const UpdateTarget&, const UpdateTarget&) = default;
};

} // namespace tessivo
