#pragma once

#include "models/file_entry.h"
#include "models/transfer_progress.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tessivo {

class Clock;
class FileTransferCancel;
class TessivoBridgeService;

/// The file manager's state: the current local and remote folder with their
/// listings, the selections and selection mode, and the transfers with the
/// progress the bridge reports. Not tied to one session: remote operations
/// take the session id. Lives on the UI thread; views rebuild on changed().
class FileTransferProvider : public QObject {
    Q_OBJECT
public:
    /// The total shown for a file whose size is not known.
    static constexpr qint64 kUnknownTotal = 1024 * 1024;
    /// Least time between two progress notifications of one transfer.
    static constexpr qint64 kProgressIntervalMs = 200;

    /// `bridge` and `clock` must outlive the holder.
    FileTransferProvider(TessivoBridgeService& bridge, Clock& clock, QObject* parent = nullptr);
    ~FileTransferProvider() override;

    /// HOME, or "/" when it is not set.
    static QString defaultLocalPath();
    /// `folder` + "/" + `name`, with a single "/" below the root.
    static QString childPath(const QString& folder, const QString& name);

    const QString& localPath() const noexcept { return m_localPath; }
    const QString& remotePath() const noexcept { return m_remotePath; }
    const QList<FileEntry>& localFiles() const noexcept { return m_localFiles; }
    const QList<FileEntry>& remoteFiles() const noexcept { return m_remoteFiles; }
    /// Why the local folder last asked for could not be listed (the path and
    /// listing stayed as they were); none after a listing that worked.
    const std::optional<QString>& localError() const noexcept { return m_localError; }
    /// Why the remote listing is empty because it failed; none otherwise.
    const std::optional<QString>& remoteError() const noexcept { return m_remoteError; }
    /// Names in the order chosen.
    QStringList selectedLocalFiles() const { return m_selectedLocal; }
    QStringList selectedRemoteFiles() const { return m_selectedRemote; }
    bool selectionMode() const noexcept { return m_selectionMode; }
    bool hasSelection() const { return !m_selectedLocal.isEmpty() || !m_selectedRemote.isEmpty(); }
    /// Newest first.
    QList<TransferProgress> transfers() const { return m_transfers; }
    /// The error text of a failed transfer (for its card's tooltip).
    std::optional<QString> failureReason(qint64 transferId) const;

    /// Lists `path`; only then does it become the local folder. Listing the
    /// same folder again keeps the chosen names still listed. A failure
    /// keeps its text (localError) and notifies; it does not throw.
    QCoro::Task<> loadLocalDir(QString path);
    /// Makes `path` the remote folder and lists it; a failure leaves an
    /// empty listing with its text (remoteError). Never throws.
    QCoro::Task<> loadRemoteDir(QString sessionId, QString path);
    void toggleSelectionMode();
    void toggleLocalSelection(const QString& name);
    void toggleRemoteSelection(const QString& name);
    /// Streams the file; the card completes when the bridge took it whole and
    /// fails when the bridge fails. Never throws.
    QCoro::Task<> uploadFile(QString sessionId, QString localPath, QString remotePath);
    /// Uploads the local selection, as it was at the start, one by one from
    /// the folders current at the start.
    QCoro::Task<> uploadSelectedFiles(QString sessionId);
    /// The bridge offers no download: the card ends failed. Never throws.
    QCoro::Task<> downloadFile(QString remotePath);
    QCoro::Task<> downloadSelectedFiles();
    /// Stops a transfer that is still transferring; it stays cancelled.
    void cancelTransfer(qint64 transferId);
    /// Drops completed and cancelled transfers; failed ones stay.
    void clearCompletedTransfers();
    /// Cancels running uploads and drops their results; no notification
    /// follows. The destructor does this too.
    void dispose();

Q_SIGNALS:
    void changed();

private:
    struct Running {
        std::shared_ptr<FileTransferCancel> cancel;
        qint64 lastNotifiedAt = 0;
        bool notified = false;
    };

    qint64 nextTransferId();
    qsizetype indexOf(qint64 id) const;
    /// Replaces the transfer `id` when it is still transferring.
    bool finish(qint64 id, TransferState state, std::optional<qint64> bytes = std::nullopt);
    void progress(qint64 id, qint64 done, qint64 total);
    static void keepListedSelection(QStringList& selected, bool sameFolder,
                                    const QList<FileEntry>& listed);
    void notify();

    TessivoBridgeService& m_bridge;
    Clock& m_clock;
    bool m_disposed = false;

    QString m_localPath;
    QString m_remotePath = QStringLiteral("/");
    QList<FileEntry> m_localFiles;
    QList<FileEntry> m_remoteFiles;
    std::optional<QString> m_localError;
    std::optional<QString> m_remoteError;
    // Bumped by each listing request of a side: only the latest answer counts.
    int m_localGeneration = 0;
    int m_remoteGeneration = 0;
    QStringList m_selectedLocal;
    QStringList m_selectedRemote;
    bool m_selectionMode = false;

    QList<TransferProgress> m_transfers;
    QHash<qint64, Running> m_running;
    QHash<qint64, QString> m_failures;
    qint64 m_lastId = 0;
};

} // namespace tessivo
