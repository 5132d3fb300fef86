#pragma once

#include <QFile>
#include <QSet>
#include <QString>

#include <memory>

namespace tessivo {

/// The private folder that update downloads live in: "tessivo-updates" in
/// the user's own cache folder, never in the shared temporary folder. The
/// folder must be a real directory (not a link) owned by this user with mode
/// 0700; each download gets its own "download-" folder with a unique name.
class AppUpdateCache {
public:
    /// `parent`: the per-user folder that holds "tessivo-updates".
    explicit AppUpdateCache(QString parent);

    /// The default parent: the user's cache folder.
    static QString defaultParent();

    /// "<parent>/tessivo-updates".
    QString root() const;

    struct Download {
        QString folder;   ///< the download's own folder
        QString partPath; ///< "<folder>/<fileName>.part"
        std::unique_ptr<QFile> file; ///< open for writing, made exclusively
    };

    /// Makes a new download folder and its ".part" file, created exclusively
    /// without following links. Throws UpdateFailure when the cache cannot
    /// be made safe.
    Download prepare(const QString& fileName) const;

    /// Removes every "download-" folder of the cache except those in `keep`.
    void removeStale(const QSet<QString>& keep = {}) const;

    /// Removes `folder` with everything in it, but only when it is a download
    /// folder directly inside this cache. Returns whether it is gone.
    bool removeDownloadFolder(const QString& folder) const;

private:
    void ensureRoot() const;

    QString m_parent;
};

} // namespace tessivo
