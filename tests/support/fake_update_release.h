#pragma once

#include "models/update_release.h"
#include "models/update_target.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessivo::test {

/// Builds release manifests and releases for the update tests.
struct FakeUpdateRelease {
    QString host = QStringLiteral("127.0.0.1:9");
    UpdateTarget target{QStringLiteral("linux"), QStringLiteral("x64")};
    QString version = QStringLiteral("1.2.3");
    std::optional<qint64> buildNumber;
    QByteArray package = QByteArrayLiteral("package bytes");
    QStringList notes;

    QString fileName() const;
    QString sha256() const;
    /// The feed's manifest for `target`, address and digest matching `package`.
    QByteArray manifestText() const;
    UpdateRelease release() const;
};

} // namespace tessivo::test
