/*
 * Builds the file manager page once it sits in a holder context: app bar, transfer card strip,
 * selection bar, tab bar and the local and remote browsers. The transfer provider holds the shared
 * state, and its changed signal drives refresh. refresh updates the bar buttons, rebuilds the card
 * strip in the provider's order and shows or hides the selection bar. The session provider's
 * changed signal drives checkSession, which leaves for home once on a lost-connection status.
 * Width chooses between two panes side by side and one pane picked by tab, and arrange applies
 * that choice.
 */
#include "screens/file_manager_screen.h"

#include "providers/file_transfer_provider.h"
#include "providers/holder_context.h"
#include "providers/session_provider.h"
#include "screens/file_browser.h"
#include "screens/file_manager_tint_band.h"
#include "ui/ts_divider.h"
#include "ui/ts_icon_view.h"
#include "ui/ts_label.h"
#include "ui/ts_palette.h"
#include "ui/ts_style.h"
#include "ui/ts_type_scale.h"
#include "utils/navigator.h"
#include "utils/spawn.h"
#include "widgets/transfer_progress_widget.h"
#include "widgets/viewer_context_binder.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo {

// An exact match against the listed status texts is required. Any other text, an empty one
// included, keeps the page open.
bool fileManagerLeavesOn(const QString& statusText)
{
    static const QStringList lost = {u"已被对端断开"_s, u"已离线"_s, u"设备离线"_s,
                                     u"密码已变更"_s, u"重连失败"_s};
    return lost.contains(statusText);
}

namespace {

/// The selection bar's background: brand at 8 %.
class BrandWash : public QWidget {
public:
    explicit BrandWash(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The brand colour is read from the palette on every paint, so a palette change shows at
        // the next repaint.
        QColor wash = TsPalette::of(this).brand;
        wash.setAlphaF(0.08f);
        QPainter(this).fillRect(rect(), wash);
    }
};

/// A filled button in one fixed colour with white icon and text ("下载" is green).
class ColourButton final : public QPushButton {
public:
    ColourButton(TsIcon icon, const QString& text, QColor fill, QWidget* parent)
        : QPushButton(text, parent), m_icon(icon), m_fill(fill)
    {
        setCursor(Qt::PointingHandCursor);
        setFont(tsFont(TsTextRole::labelLarge, 0, 600));
        setMinimumHeight(40);
    }
    QSize sizeHint() const override
    {
        // Width is the 18-pixel icon, a 6-pixel gap, the text, and 16 pixels on each side. Height
        // is fixed at 40.
        return {fontMetrics().horizontalAdvance(text()) + 18 + 6 + 32, 40};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = m_fill;
        // Pressed darkens and hover lightens; when both hold, pressed wins.
        if (isDown()) {
            fill = fill.darker(115);
        } else if (underMouse()) {
            fill = fill.lighter(108);
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
        const int textWidth = fontMetrics().horizontalAdvance(text());
        // Icon and text are centred as one group: the left edge is half of what remains after 18 +
        // 6 + the text width. The text starts 24 pixels later, past the icon and the gap.
        const int left = (width() - (18 + 6 + textWidth)) / 2;
        TsIcons::paint(&painter, m_icon, QRect(left, (height() - 18) / 2, 18, 18), Qt::white);
        painter.setPen(Qt::white);
        painter.setFont(font());
        painter.drawText(QRect(left + 24, 0, textWidth + 2, height()),
                         Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    TsIcon m_icon;
    QColor m_fill;
};

// Wraps the strip content in a frameless, resizable scroll area. Neither the viewport nor the
// content fills its background, so the tint band behind them shows through.
QScrollArea* stripScrollArea(QWidget* content, QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    return scroll;
}

} // namespace

FileManagerScreen::FileManagerScreen(const QString& sessionId, QWidget* parent,
                                     const ViewerSeams& seams)
    : QWidget(parent), m_sessionId(sessionId), m_seams(seams)
{
    // Building waits until the widget is in a holder context, because the providers are read from
    // it. Until then m_files stays null, and setSessionId and resizeEvent both check for that.
    bindWhenInContext(this, [this](HolderContext& context) { bind(context); });
}

void FileManagerScreen::bind(HolderContext& holders)
{
    HolderContext* context = &holders;
    m_files = context->read<FileTransferProvider>();
    m_session = context->read<SessionProvider>();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 8, 12, 8);
    bar->setSpacing(6);
    auto* back = fileManagerBarIcon(TsIcon::arrowBack, u"返回"_s, this);
    // The context is looked up again at click time. With no context or no navigator, the click
    // does nothing.
    connect(back, &QToolButton::clicked, this, [this] {
        if (HolderContext* ctx = HolderContext::of(this); ctx && ctx->navigator()) {
            ctx->navigator()->go(u"/remote/"_s + m_sessionId);
        }
    });
    bar->addWidget(back);
    bar->addWidget(new TsLabel(u"文件管理"_s, TsTextRole::titleLarge, this), 1);
    m_clear = fileManagerBarIcon(TsIcon::cleaning, u"清除已完成"_s, this);
    connect(m_clear, &QToolButton::clicked, this, [this] { m_files->clearCompletedTransfers(); });
    bar->addWidget(m_clear);
    m_selectMode = fileManagerBarIcon(TsIcon::checklist, u"多选模式"_s, this);
    connect(m_selectMode, &QToolButton::clicked, this, [this] { m_files->toggleSelectionMode(); });
    bar->addWidget(m_selectMode);
    column->addLayout(bar);

    // The band draws its own bottom divider line, and the bottom margin of 1 set below keeps the
    // scroll area off that line.
    m_strip = new FileManagerTintBand(this, true);
    m_strip->setFixedHeight(80);
    auto* stripContent = new QWidget;
    m_stripRow = new QHBoxLayout(stripContent);
    m_stripRow->setContentsMargins(12, 3, 12, 3);
    m_stripRow->setSpacing(10);
    auto* stripScroll = stripScrollArea(stripContent, m_strip);
    // The strip scrolls only sideways: cards sit in one row inside a fixed 80-pixel band.
    stripScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* stripLayout = new QVBoxLayout(m_strip);
    stripLayout->setContentsMargins(0, 0, 0, 1);
    stripLayout->addWidget(stripScroll);
    column->addWidget(m_strip);

    m_selectionBar = new BrandWash(this);
    auto* selectionRow = new QHBoxLayout(m_selectionBar);
    selectionRow->setContentsMargins(16, 8, 16, 8);
    selectionRow->setSpacing(10);
    selectionRow->addWidget(new TsIconView(TsIcon::check, 18, &TsPalette::brand, m_selectionBar));
    m_selectionText = new TsLabel(QString(), TsTextRole::labelLarge, m_selectionBar);
    selectionRow->addWidget(m_selectionText, 1);
    auto* upload = new QPushButton(TsIcons::icon(TsIcon::upload, &TsPalette::card), u"上传"_s,
                                   m_selectionBar);
    TsStyle::setButtonKind(upload, TsButtonKind::filled);
    connect(upload, &QPushButton::clicked, this, [this] {
        // The upload of the selected local files for this session is handed to spawn under a
        // label; the download below works the same way without the session id.
        spawn(m_files->uploadSelectedFiles(m_sessionId), u"upload selection"_s);
    });
    auto* download = new ColourButton(TsIcon::download, u"下载"_s, QColor(0x16, 0xA3, 0x4A),
                                      m_selectionBar);
    connect(download, &QPushButton::clicked, this,
            [this] { spawn(m_files->downloadSelectedFiles(), u"download selection"_s); });
    // One height for both, so the bar (and the listings under it) keeps its
    // height when the first entry of a side is selected.
    download->setFixedHeight(upload->sizeHint().height());
    selectionRow->addWidget(upload);
    selectionRow->addWidget(download);
    // Both buttons are kept as plain widgets; barButton casts them back to QPushButton to read
    // their text.
    m_upload = upload;
    m_download = download;
    column->addWidget(m_selectionBar);

    m_tabBar = new QTabBar(this);
    m_tabBar->addTab(TsIcons::icon(TsIcon::phone), u"本地"_s);
    m_tabBar->addTab(TsIcons::icon(TsIcon::cloud), u"远程"_s);
    m_tabBar->setExpanding(true);
    m_tabBar->setDrawBase(true);
    column->addWidget(m_tabBar);

    m_body = new QWidget(this);
    m_panes = new QHBoxLayout(m_body);
    m_panes->setContentsMargins(0, 0, 0, 0);
    m_panes->setSpacing(0);
    // Both browsers share the one provider and the seams' time source. The flag is true for the
    // local side and false for the remote one.
    m_local = new FileBrowser(u"本地"_s, true, m_sessionId, *m_files, m_seams.time(), m_body);
    m_divider = new TsDivider(0, Qt::Vertical, m_body);
    m_divider->setFixedWidth(1);
    m_remote = new FileBrowser(u"远程"_s, false, m_sessionId, *m_files, m_seams.time(), m_body);
    m_panes->addWidget(m_local, 1);
    m_panes->addWidget(m_divider);
    m_panes->addWidget(m_remote, 1);
    column->addWidget(m_body, 1);
    // Tab changes only matter in one-pane mode, but arrange checks the mode itself, so it can run
    // on every change.
    connect(m_tabBar, &QTabBar::currentChanged, this, [this] { arrange(); });

    connect(m_files, &FileTransferProvider::changed, this, &FileManagerScreen::refresh);
    // The session provider may be absent. In that case checkSession never leaves.
    if (m_session) {
        connect(m_session, &SessionProvider::changed, this, &FileManagerScreen::checkSession);
    }
    // Each opening starts again at home and at the remote root.
    spawn(m_files->loadLocalDir(FileTransferProvider::defaultLocalPath()), u"local listing"_s);
    // Both listings are requested before the first refresh, so the page starts at the local
    // default path and the remote root.
    spawn(m_files->loadRemoteDir(m_sessionId, u"/"_s), u"remote listing"_s);
    // refresh, arrange and checkSession run once here so the first frame matches the provider's
    // state. m_twoPanes starts true, and resizeEvent changes it once the real width is known.
    refresh();
    arrange();
    checkSession();
}

void FileManagerScreen::setSessionId(const QString& sessionId)
{
    // The same id does nothing, so the remote listing is not reloaded.
    if (sessionId == m_sessionId) {
        return;
    }
    // Before bind there are no browsers yet, so the id is only stored, and bind uses it for its
    // first loads.
    if (m_files == nullptr) {
        m_sessionId = sessionId;
        return;
    }
    m_sessionId = sessionId;
    m_local->setSessionId(sessionId);
    m_remote->setSessionId(sessionId);
    // Only the remote side reloads, from its root, for the new session; the local listing stays as
    // it is.
    spawn(m_files->loadRemoteDir(m_sessionId, u"/"_s), u"remote listing"_s);
}

QWidget* FileManagerScreen::barButton(const QString& name) const
{
    // Hidden buttons never match, so callers get null while, say, the clear button is hidden. Tool
    // buttons match by tooltip and the selection bar's buttons match by their text.
    for (QToolButton* button : {m_clear, m_selectMode}) {
        if (button->isVisibleTo(this) && button->toolTip() == name) {
            return button;
        }
    }
    for (QWidget* button : {m_upload, m_download}) {
        if (button->isVisibleTo(this) && static_cast<QPushButton*>(button)->text() == name) {
            return button;
        }
    }
    return nullptr;
}

void FileManagerScreen::checkSession()
{
    // m_left makes this one-shot: after leaving has begun, later session changes are ignored.
    if (m_left || !m_session || !fileManagerLeavesOn(m_session->statusText())) {
        return;
    }
    m_left = true;
    // Silent and at once, after the frame.
    QTimer::singleShot(0, this, [this] {
        // m_session is a QPointer, so it reads null if the provider was destroyed in the meantime.
        if (m_session) {
            m_session->clearSession();
        }
        if (HolderContext* ctx = HolderContext::of(this); ctx && ctx->navigator()) {
            ctx->navigator()->go(u"/"_s);
        }
    });
}

void FileManagerScreen::refresh()
{
    const QList<TransferProgress> transfers = m_files->transfers();
    bool anyDone = false;
    for (const TransferProgress& t : transfers) {
        // Completed and cancelled transfers make the clear button show; transfers in any other
        // state do not.
        anyDone = anyDone || t.state == TransferState::completed || t.state == TransferState::cancelled;
    }
    m_clear->setVisible(anyDone);
    const bool selecting = m_files->selectionMode();
    // The icon, tooltip and accessible name change only when the mode flips, not on every refresh.
    if (m_shownSelecting != selecting) {
        m_shownSelecting = selecting;
        const QString tip = selecting ? u"退出多选"_s : u"多选模式"_s;
        m_selectMode->setToolTip(tip);
        m_selectMode->setAccessibleName(tip);
        m_selectMode->setIcon(selecting ? TsIcons::icon(TsIcon::checkCircle, &TsPalette::brand)
                                        : TsIcons::icon(TsIcon::checklist, &TsPalette::textPrimary));
    }
    refreshStrip();
    refreshSelectionBar();
}

void FileManagerScreen::refreshStrip()
{
    const QList<TransferProgress> transfers = m_files->transfers();
    // The strip is hidden when the provider lists no transfers.
    m_strip->setVisible(!transfers.isEmpty());
    // Cards follow the holder's list (newest first); a card that exists is updated.
    while (m_cards.size() > transfers.size()) {
        delete m_cards.takeLast();
    }
    for (int i = 0; i < transfers.size(); ++i) {
        const TransferProgress& t = transfers.at(i);
        const qint64 id = t.id;
        // Same position and same id: the card keeps its widget and takes the new progress.
        // Otherwise a new card replaces it in place. For example, when a new transfer arrives at
        // the front, every index now holds a different id, so every card from there on is rebuilt.
        if (i < m_cards.size() && m_cards.at(i)->transfer().id == id) {
            m_cards.at(i)->setTransfer(t);
        } else {
            // The cancel callback captures the id by value rather than the index, so it still
            // cancels the right transfer when cards shift.
            auto* card = new TransferProgressWidget(t, [this, id] { m_files->cancelTransfer(id); });
            if (i < m_cards.size()) {
                delete m_cards.at(i);
                m_cards[i] = card;
            } else {
                m_cards << card;
            }
            // The card is inserted at position i, which keeps it ahead of the trailing stretch.
            m_stripRow->insertWidget(i, card);
            card->show();
        }
        // The failure reason is set on every pass, for new and kept cards alike.
        m_cards.at(i)->setFailureReason(m_files->failureReason(id));
    }
    // The stretch is added only while the layout holds nothing but cards, which is the first pass.
    // Later passes find it counted and add none, so it stays last and keeps the cards packed to
    // the left.
    if (m_stripRow->count() == static_cast<int>(m_cards.size())) {
        m_stripRow->addStretch(1);
    }
}

void FileManagerScreen::refreshSelectionBar()
{
    // The bar shows only in selection mode with something selected. While hidden, its count and
    // buttons are left as they were and are set again when it next shows.
    const bool shown = m_files->selectionMode() && m_files->hasSelection();
    m_selectionBar->setVisible(shown);
    if (!shown) {
        return;
    }
    // The count adds both sides: 2 local and 3 remote give "已选择 5 项".
    const int count = static_cast<int>(m_files->selectedLocalFiles().size() +
                                       m_files->selectedRemoteFiles().size());
    m_selectionText->setText(u"已选择 "_s + QString::number(count) + u" 项"_s);
    // Upload shows only when local files are selected and download only when remote ones are; both
    // can show at once.
    m_upload->setVisible(!m_files->selectedLocalFiles().isEmpty());
    m_download->setVisible(!m_files->selectedRemoteFiles().isEmpty());
}

void FileManagerScreen::arrange()
{
    // In two-pane mode the tabs hide and both browsers show with the divider. In one-pane mode,
    // tab 0 shows the local browser and tab 1 the remote one.
    m_tabBar->setVisible(!m_twoPanes);
    m_divider->setVisible(m_twoPanes);
    m_local->setVisible(m_twoPanes || m_tabBar->currentIndex() == 0);
    m_remote->setVisible(m_twoPanes || m_tabBar->currentIndex() == 1);
}

void FileManagerScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // 600 pixels or more gives two panes, and 599 gives tabs. Before bind, m_files is null and the
    // panes don't exist, so the mode stays true until the first resize after bind.
    const bool two = width() >= twoPanesFrom;
    if (two != m_twoPanes && m_files != nullptr) {
        m_twoPanes = two;
        arrange();
    }
}

void FileManagerScreen::paintEvent(QPaintEvent*)
{
    // The whole page is filled with the palette background on each paint.
    QPainter(this).fillRect(rect(), TsPalette::of(this).background);
}

} // namespace tessivo
