#pragma once

#include "widgets/viewer_seams.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class QHBoxLayout;
class QTabBar;
class QToolButton;
class QVBoxLayout;

namespace tessivo {

class FileBrowser;
class Clock;
class HolderContext;
class FileTransferProvider;
class SessionProvider;
class TransferProgressWidget;
class TsLabel;

/// The session states that take the file manager back home.
bool fileManagerLeavesOn(const QString& statusText);

/// The page at "/files/:sessionId": this computer's folders and the remote
/// device's side by side (or in two tabs), uploads and the transfer strip.
class FileManagerScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int twoPanesFrom = 600;

    FileManagerScreen(const QString& sessionId, QWidget* parent, const ViewerSeams& seams = {});

    void setSessionId(const QString& sessionId);
    FileBrowser* localBrowser() const { return m_local; }
    FileBrowser* remoteBrowser() const { return m_remote; }
    bool twoPanes() const { return m_twoPanes; }
    QTabBar* tabs() const { return m_tabBar; }
    QWidget* selectionBar() const { return m_selectionBar; }
    QWidget* transferStrip() const { return m_strip; }
    QList<TransferProgressWidget*> transferCards() const { return m_cards; }
    /// The app bar button with this tooltip or text, or null while hidden.
    QWidget* barButton(const QString& name) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void bind(HolderContext& context);
    void refresh();
    void refreshStrip();
    void refreshSelectionBar();
    void arrange();
    void checkSession();

    QString m_sessionId;
    ViewerSeams m_seams;
    FileTransferProvider* m_files = nullptr;
    QPointer<SessionProvider> m_session;
    bool m_left = false;
    bool m_twoPanes = true;

    QToolButton* m_clear;
    QToolButton* m_selectMode;
    QWidget* m_strip;
    QHBoxLayout* m_stripRow;
    QList<TransferProgressWidget*> m_cards;
    QWidget* m_selectionBar;
    TsLabel* m_selectionText;
    QWidget* m_upload;
    QWidget* m_download;
    QWidget* m_body;
    QHBoxLayout* m_panes;
    QWidget* m_divider;
    QTabBar* m_tabBar;
    FileBrowser* m_local;
    FileBrowser* m_remote;
};

} // namespace tessivo
