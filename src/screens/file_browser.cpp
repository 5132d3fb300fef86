/*
 * Shows one side, local or remote, of a file manager: a tinted header with a refresh button,
 * breadcrumbs, and a stacked body holding either the listing view or an empty/error page.
 * Navigation and actions go to the FileTransferProvider, and the view only follows it. The
 * provider's changed signal calls refresh, which updates the crumbs, syncs the model to the
 * provider's entries and selection, keeps the top visible row anchored when rows move, and picks
 * the page to show. m_local picks the provider's local or remote members throughout.
 */
#include "screens/file_browser.h"

#include "providers/file_transfer_provider.h"
#include "screens/file_breadcrumbs.h"
#include "screens/file_list_model.h"
#include "screens/file_list_view.h"
#include "screens/file_manager_tint_band.h"
#include "ui/ts_chip.h"
#include "ui/ts_divider.h"
#include "ui/ts_icon_view.h"
#include "ui/ts_label.h"
#include "ui/ts_palette.h"
#include "utils/spawn.h"

#include <QHBoxLayout>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {
const QColor kBrowserLocalBlue(0x2B, 0x6B, 0xFF);
const QColor kBrowserRemoteViolet(0x6D, 0x5B, 0xD0);
} // namespace

FileBrowser::FileBrowser(const QString& title, bool local, const QString& sessionId,
                         FileTransferProvider& files, const Clock& clock, QWidget* parent)
    : QWidget(parent), m_local(local), m_sessionId(sessionId), m_files(files),
      m_model(new FileListModel(this))
{
    setAccessibleName(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new FileManagerTintBand(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(14, 6, 6, 6);
    headerRow->setSpacing(8);
    headerRow->addWidget(new TsIconView(local ? TsIcon::phone : TsIcon::cloud, 20,
                                        local ? kBrowserLocalBlue : kBrowserRemoteViolet, header));
    auto* name = new TsLabel(title, TsTextRole::titleSmall, header);
    name->setFontOverride(0, 700);
    headerRow->addWidget(name, 1);
    auto* reload = fileManagerBarIcon(TsIcon::refresh, u"刷新"_s, header);
    connect(reload, &QToolButton::clicked, this,
            [this] { load(m_local ? m_files.localPath() : m_files.remotePath()); });
    headerRow->addWidget(reload);
    column->addWidget(header);

    // A crumb click asks the provider to load that folder; the crumbs themselves change only when
    // refresh sees the new path.
    m_crumbs = new FileBreadcrumbs([this](const QString& path) { load(path); }, this);
    column->addWidget(m_crumbs);
    column->addWidget(new TsDivider(0, Qt::Horizontal, this));

    auto* body = new QWidget(this);
    m_stack = new QStackedLayout(body);
    m_view = new FileListView(*m_model, local, clock, body);
    m_stack->addWidget(m_view);
    m_emptyPage = new QWidget(body);
    auto* emptyColumn = new QVBoxLayout(m_emptyPage);
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(
        new TsIconView(TsIcon::folderOpen, 48, &TsPalette::textTertiary, m_emptyPage), 0,
        Qt::AlignHCenter);
    m_empty = new TsLabel(QString(), TsTextRole::bodyMedium, m_emptyPage);
    m_empty->setColor(&TsPalette::textTertiary);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    emptyColumn->addWidget(m_empty);
    emptyColumn->addStretch(1);
    m_stack->addWidget(m_emptyPage);
    column->addWidget(body, 1);

    // A long press toggles the entry's selection just as the model's toggle request does; the
    // provider's changed signal then brings the result back through refresh.
    connect(m_view, &FileListView::tapped, this, &FileBrowser::tap);
    connect(m_view, &FileListView::longPressed, this, &FileBrowser::toggle);
    connect(m_model, &FileListModel::toggleRequested, this, &FileBrowser::toggle);
    connect(&m_files, &FileTransferProvider::changed, this, &FileBrowser::refresh);
    // Shows the provider's current state at once instead of waiting for its first change.
    refresh();
}

FileBrowser::~FileBrowser() = default;

void FileBrowser::load(const QString& path)
{
    if (m_local) {
        spawn(m_files.loadLocalDir(path), u"local listing"_s);
    } else {
        // The remote listing uses the current session id, which setSessionId may replace after
        // construction.
        spawn(m_files.loadRemoteDir(m_sessionId, path), u"remote listing"_s);
    }
}

void FileBrowser::toggle(const QString& name)
{
    if (m_local) {
        m_files.toggleLocalSelection(name);
    } else {
        m_files.toggleRemoteSelection(name);
    }
}

void FileBrowser::tap(const QString& name, FileRowPart part)
{
    // A name no longer in the model, for example after the listing changed under a press, is
    // ignored.
    const int row = m_model->rowOf(name);
    if (row < 0) {
        return;
    }
    const FileEntry& entry = m_model->entryAt(row);
    const QString folder = m_model->folder();
    switch (part) {
    case FileRowPart::check:
        toggle(name);
        return;
    // In selection mode a body tap toggles; otherwise only folders open, and a tap on a file does
    // nothing.
    case FileRowPart::body:
        if (m_files.selectionMode()) {
            toggle(name);
        } else if (entry.isDir) {
            load(FileTransferProvider::childPath(folder, name));
        }
        return;
    case FileRowPart::upload:
        // Upload sends the name from the provider's local folder to the same name in its remote
        // folder; download below fetches it from the remote folder.
        spawn(m_files.uploadFile(m_sessionId,
                                 FileTransferProvider::childPath(m_files.localPath(), name),
                                 FileTransferProvider::childPath(m_files.remotePath(), name)),
              u"upload"_s);
        return;
    case FileRowPart::download:
        spawn(m_files.downloadFile(FileTransferProvider::childPath(m_files.remotePath(), name)),
              u"download"_s);
        return;
    case FileRowPart::none:
        return;
    }
}

QStringList FileBrowser::crumbs() const
{
    return m_crumbs->labels();
}

void FileBrowser::openCrumb(int index)
{
    // An index outside the chips yields null and nothing happens; a click runs the chip's open
    // callback, just as a person's tap would.
    if (TsChip* chip = m_crumbs->chip(index)) {
        chip->click();
    }
}

QString FileBrowser::emptyText() const
{
    // Empty while the listing page is current, even if the label still holds an older message.
    return m_stack->currentWidget() == m_emptyPage ? m_empty->text() : QString();
}

void FileBrowser::refresh()
{
    const QString& path = m_local ? m_files.localPath() : m_files.remotePath();
    m_crumbs->setPath(path);

    // Read before the sync, so top and past describe the rows as they were shown.
    const auto [top, past] = m_view->topRow();
    // A top at or past the row count, as with an empty listing, leaves no anchor and no scroll is
    // kept.
    const QString anchor = top < m_model->rowCount() ? m_model->entryAt(top).name : QString();
    const QList<FileEntry>& entries = m_local ? m_files.localFiles() : m_files.remoteFiles();
    const FileListModel::Change change =
        m_model->sync(path, entries,
                      m_local ? m_files.selectedLocalFiles() : m_files.selectedRemoteFiles(),
                      m_files.selectionMode());
    // Rows that came or went above the top must not move what the person sees.
    if (change == FileListModel::Change::rows && !anchor.isEmpty()) {
        // Example: with row 5 at the top and two entries inserted above it, the anchor is now row
        // 7, and keepRowAt gets row 7 with the same past.
        if (const int row = m_model->rowOf(anchor); row >= 0 && row != top) {
            m_view->keepRowAt(row, past);
        }
    }

    const std::optional<QString>& error = m_local ? m_files.localError() : m_files.remoteError();
    QString why;
    // A local error takes the page even over existing rows; a remote error shows only when there
    // are no rows, and an empty error message falls back to "目录为空".
    if (m_local && error) {
        why = *error; // the old listing stays underneath until the folder is read again
    } else if (m_model->rowCount() == 0) {
        why = error && !error->isEmpty() ? *error : u"目录为空"_s;
    }
    if (why.isEmpty()) {
        m_stack->setCurrentWidget(m_view);
    } else {
        m_empty->setText(why);
        m_stack->setCurrentWidget(m_emptyPage);
    }
}

} // namespace tessivo
