#pragma once

#include "models/app_version.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>

namespace tessivo {

struct UpdateTarget;

/// One release of the running platform, read and checked from the release
/// manifest. Only `fromManifest` builds one, so every value carries an
/// address on the update host, a digest and a size that passed the rules.
class UpdateRelease {
public:
    static constexpr qint64 maxPackageBytes = 536'870'912;
    static constexpr qint64 maxManifestBytes = 131'072;
    static constexpr int maxNotes = 12;
    static constexpr int maxNoteLength = 500; // UTF-16 code units

    /// Reads the entry of `target`'s platform. Throws UpdateFormatError for a
    /// defect, std::invalid_argument for a wrongly typed "version",
    /// "build_number" or "files". `host` is the update host (name[:port]).
    static UpdateRelease fromManifest(const nlohmann::ordered_json& manifest,
                                      const UpdateTarget& target,
                                      const QString& host = defaultHost());

    /// The release in manifest form; it passes `fromManifest` again on either
    /// processor of the same platform.
    nlohmann::ordered_json toManifest() const;

    /// The update host of this build (a build setting).
    static QString defaultHost();
    /// The product's store page; only a handheld release uses it.
    static QUrl storeUri();
    /// "https://<host>/tessivo/dl/<fileName>".
    static QString packageAddress(const QString& host, const QString& fileName);
    /// `address` as stored and compared (scheme and host in lower case,
    /// fully encoded); empty when it is no valid address.
    static QString normalisedAddress(const QString& address);
    /// Cuts a note to its first `maxNoteLength` units, never inside a
    /// surrogate pair.
    static QString cutNote(const QString& note);

    const AppVersion& version() const noexcept { return m_version; }
    const QString& id() const noexcept { return m_id; }
    const QUrl& url() const noexcept { return m_url; }
    const QString& sha256() const noexcept { return m_sha256; }
    qint64 bytes() const noexcept { return m_bytes; }
    const QStringList& releaseNotes() const noexcept { return m_releaseNotes; }

    /// The last path segment of `url`.
    QString filename() const;
    /// "<id>:<version>:<build or null>:<sha256>": names one exact package.
    QString key() const;

private:
    UpdateRelease(AppVersion version, QString id, QUrl url, QString sha256, qint64 bytes,
                  QStringList notes)
        : m_version(version), m_id(std::move(id)), m_url(std::move(url)),
          m_sha256(std::move(sha256)), m_bytes(bytes), m_releaseNotes(std::move(notes))
    {
    }

    AppVersion m_version;
    QString m_id;
    QUrl m_url;
    QString m_sha256;
    qint64 m_bytes = 0;
    QStringList m_releaseNotes;
};

} // namespace tessivo
