#pragma once

#include "screens/file_row_delegate.h"

#include <QString>
#include <QStringList>
#include <QWidget>

class QStackedLayout;

namespace tessivo {

class Clock;
class FileBreadcrumbs;
class FileListModel;
class FileListView;
class FileTransferProvider;
class TsLabel;

/// One side of the file manager: header with "刷新", breadcrumbs, and the
/// listing (or why there is none). It follows the holder in place: an
/// update changes only the rows that differ, so scroll, focus and a press
/// survive it.
class FileBrowser : public QWidget {
    Q_OBJECT
public:
    FileBrowser(const QString& title, bool local, const QString& sessionId,
                FileTransferProvider& files, const Clock& clock, QWidget* parent = nullptr);
    ~FileBrowser() override;

    void setSessionId(const QString& sessionId) { m_sessionId = sessionId; }
    void refresh();
    /// The breadcrumb chips' labels, "根目录" first.
    QStringList crumbs() const;
    void openCrumb(int index);
    FileBreadcrumbs* breadcrumbs() const { return m_crumbs; }
    FileListModel& model() const { return *m_model; }
    FileListView* listView() const { return m_view; }
    /// The text shown in place of the listing (empty folder or error), or empty.
    QString emptyText() const;

private:
    void load(const QString& path);
    void tap(const QString& name, FileRowPart part);
    void toggle(const QString& name);

    bool m_local;
    QString m_sessionId;
    FileTransferProvider& m_files;
    FileBreadcrumbs* m_crumbs;
    FileListModel* m_model;
    FileListView* m_view;
    QStackedLayout* m_stack;
    QWidget* m_emptyPage;
    TsLabel* m_empty;
};

} // namespace tessivo
