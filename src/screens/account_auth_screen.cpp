/*
 * Builds the page for signing in or registering, and the helpers that carry a redirect path to it.
 * The screen binds to the HolderContext either in its constructor or on a later event that may
 * bring the context. It then watches the AuthProvider. rebuild() switches the body between an
 * AccountAuthForm with a link to the other mode and a signed-in panel, and it does so only when
 * the signed-in state changes. Each way out of the page goes through go(), which needs the
 * context's navigator, and leads to target(). Sign-out runs as a spawned coroutine that holds
 * QPointers and reports failures on a snack bar.
 */
#include "screens/account_auth_screen.h"

#include "models/app_error.h"
#include "providers/auth_provider.h"
#include "providers/holder_context.h"
#include "ui/ts_clear_layout.h"
#include "ui/ts_icon_disc.h"
#include "ui/ts_icon_view.h"
#include "ui/ts_label.h"
#include "ui/ts_palette.h"
#include "ui/ts_style.h"
#include "utils/navigator.h"
#include "utils/spawn.h"
#include "widgets/page_app_bar.h"
#include "widgets/snack_bar.h"
#include "widgets/snack_bar_host.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo {

// Checks the trimmed text, and returns nothing for an empty text, a text not starting with '/', a
// text starting with "//", or exactly "/login" or "/register". For example, "  /devices " gives
// "/devices" and "//host/x" gives none.
std::optional<QString> safeRedirectPath(const std::optional<QString>& redirect)
{
    if (!redirect) {
        return std::nullopt;
    }
    const QString path = redirect->trimmed();
    // A leading "//" would name another host when resolved as a URL. The sign-in pages are
    // compared whole, so "/login/" or "/login?a=1" still pass.
    if (path.isEmpty() || !path.startsWith(u'/') || path.startsWith(u"//"_s) ||
        path == u"/login"_s || path == u"/register"_s) {
        return std::nullopt;
    }
    return path;
}

// The redirect is dropped when safeRedirectPath rejects it. Otherwise it is percent-encoded with
// the default set, which encodes '/'. For example, login mode with "/devices/42" gives
// "/login?redirect=%2Fdevices%2F42".
QString accountAuthRoute(AccountAuthMode mode, const std::optional<QString>& redirect)
{
    QString route = mode == AccountAuthMode::registration ? u"/register"_s : u"/login"_s;
    if (const auto safe = safeRedirectPath(redirect)) {
        route += u"?redirect="_s + QString::fromLatin1(QUrl::toPercentEncoding(*safe));
    }
    return route;
}

namespace {

/// A lightly brand-tinted rounded box.
class TintBox final : public QWidget {
public:
    explicit TintBox(QWidget* parent) : QWidget(parent) {}

protected:
    // Re-reads the palette on every paint, so a theme change shows at the next repaint. It fills
    // the whole widget with brandSoft at radius 14 and draws no border.
    void paintEvent(QPaintEvent*) override
    {
        const TsPalette p = TsPalette::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(p.brandSoft);
        painter.drawRoundedRect(QRectF(rect()), 14, 14);
    }
};

} // namespace

// The mode picks the app bar title. A scroll area holds a row that centres one column, capped at
// 430 pixels wide, with the header above m_body. rebuild() later fills m_body's layout.
AccountAuthScreen::AccountAuthScreen(AccountAuthMode mode, std::optional<QString> redirect,
                                     QWidget* parent)
    : QWidget(parent), m_mode(mode), m_redirect(std::move(redirect))
{
    setObjectName(u"accountAuthScreen"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new PageAppBar(
        mode == AccountAuthMode::registration ? u"注册账号"_s : u"登录账号"_s, nullptr, {}, this));
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Has no parent until scroll->setWidget takes ownership of it below.
    auto* outer = new QWidget;
    outer->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(outer);
    row->setContentsMargins(20, 12, 20, 24);
    auto* column = new QWidget(outer);
    column->setMaximumWidth(430);
    auto* inner = new QVBoxLayout(column);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(24);
    inner->addWidget(buildHeader());
    m_body = new QWidget(column);
    m_bodyColumn = new QVBoxLayout(m_body);
    m_bodyColumn->setContentsMargins(0, 0, 0, 0);
    m_bodyColumn->setSpacing(16);
    inner->addWidget(m_body);
    // Keeps the header and body at the top when they are shorter than the viewport.
    inner->addStretch(1);
    // As wide as it may be (430), centred; aligned it would shrink to its
    // content and change width with its own error text.
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addStretch(1);
    // With stretch 1000 against 1 on each side, the column takes nearly all spare width up to its
    // maximum. The rest is split evenly: in an 830-pixel row, the column gets 430 and each side
    // about 190.
    row->addWidget(column, 1000);
    row->addStretch(1);
    scroll->setWidget(outer);
    // Neither the viewport nor the content fills its background, so the page background shows
    // through.
    scroll->viewport()->setAutoFillBackground(false);
    outer->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);
    // Must come after m_body and m_bodyColumn exist, because a successful bind calls rebuild() at
    // once.
    bind();
}

QString AccountAuthScreen::target() const
{
    // Falls back to "/me" when the redirect is absent or rejected.
    return safeRedirectPath(m_redirect).value_or(u"/me"_s);
}

bool AccountAuthScreen::event(QEvent* event)
{
    // Binding is retried on any event HolderContext::mayHaveArrived reports while still unbound.
    // This covers a screen built before it had an ancestor with a context.
    if (!m_bound && HolderContext::mayHaveArrived(event)) {
        bind();
    }
    return QWidget::event(event);
}

void AccountAuthScreen::bind()
{
    HolderContext* context = HolderContext::of(this);
    // Binding happens once. Without a context it returns silently and waits for event() to try
    // again.
    if (m_bound || context == nullptr) {
        return;
    }
    m_bound = true;
    // Every notification from the provider calls rebuild(). The first build then runs at once.
    m_auth = context->watch<AuthProvider>(this, [this] { rebuild(); });
    rebuild();
}

void AccountAuthScreen::go(const QString& location)
{
    HolderContext* context = HolderContext::of(this);
    // Navigation is silently skipped when there is no context or no navigator.
    if (context != nullptr && context->navigator() != nullptr) {
        context->navigator()->go(location);
    }
}

void AccountAuthScreen::rebuild()
{
    // Does nothing until bind() has stored a provider.
    if (!m_auth) {
        return;
    }
    const bool signedIn = m_auth->session().has_value();
    // The form keeps its fields and its submission across notifications;
    // only a change of signed-in state replaces the body.
    if (m_shownSignedIn == signedIn) {
        return;
    }
    // A sign-in that succeeded runs the form's success first; the panel follows.
    if (m_form && m_form->isAwaitingResult()) {
        return;
    }
    m_shownSignedIn = signedIn;
    // m_form is a QPointer, so it cannot dangle once the old form is cleared away.
    tsClearLayout(m_bodyColumn);
    if (signedIn) {
        m_bodyColumn->addWidget(buildSignedInPanel());
        return;
    }
    // The target is computed now and copied into the success callback.
    const QString to = target();
    m_form = new AccountAuthForm(
        m_mode, *m_auth,
        [this, to] {
            go(to);
            // Queued to the event loop, so the rebuild runs after the form's success handling has
            // returned rather than inside it.
            QTimer::singleShot(0, this, [this] { rebuild(); });
        },
        m_body);
    m_bodyColumn->addWidget(m_form);
    m_bodyColumn->addWidget(buildModeSwitch());
}

QWidget* AccountAuthScreen::buildHeader()
{
    const bool reg = m_mode == AccountAuthMode::registration;
    auto* header = new QWidget;
    header->setObjectName(u"accountAuthHeader"_s);
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(8);
    auto* icon = new QLabel(header);
    icon->setObjectName(u"accountAuthAppIcon"_s);
    // The app icon is scaled to fit 60 by 60 pixels, keeping its aspect ratio and using smooth
    // filtering.
    icon->setPixmap(QPixmap(u":/assets/brand/app_icon.png"_s)
                        .scaled(60, 60, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    icon->setAlignment(Qt::AlignHCenter);
    column->addWidget(icon);
    auto* title = new TsLabel(reg ? u"创建Tessivo账号"_s : u"登录Tessivo账号"_s,
                              TsTextRole::titleLarge, header);
    title->setObjectName(u"accountAuthTitle"_s);
    title->setFontOverride(0, 700);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    auto* line = new TsLabel(reg ? u"注册后可同步设备，并在多端快速发起远程连接。"_s
                                 : u"登录后可同步设备、地址簿和远程连接状态。"_s,
                             TsTextRole::bodySmall, header);
    line->setColor(&TsPalette::textSecondary);
    line->setAlignment(Qt::AlignHCenter);
    line->setWordWrap(true);
    column->addWidget(line);
    return header;
}

QWidget* AccountAuthScreen::buildSignedInPanel()
{
    // Dereferences the session without a check. rebuild() calls this only when the session is
    // present.
    const AccountSession& session = *m_auth->session();
    auto* panel = new QWidget;
    panel->setObjectName(u"accountSignedInPanel"_s);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* box = new TintBox(panel);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(16, 14, 16, 14);
    row->setSpacing(12);
    // The round avatar of the signed-in panel: a white person on the brand blue.
    row->addWidget(
        new TsIconDisc(TsIcon::person, 44, 22, &TsPalette::brand, QColor(Qt::white), box));
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    // Falls back to the username when there is no display name, so the username may then show on
    // both lines.
    auto* name = new TsLabel(session.displayName.isEmpty() ? session.username : session.displayName,
                             TsTextRole::titleSmall, box);
    name->setObjectName(u"accountSignedInName"_s);
    name->setFontOverride(0, 700);
    names->addWidget(name);
    auto* user = new TsLabel(session.username, TsTextRole::bodySmall, box);
    user->setColor(&TsPalette::textSecondary);
    names->addWidget(user);
    row->addLayout(names, 1);
    column->addWidget(box);
    auto* next = new QPushButton(TsIcons::icon(TsIcon::arrowForward, &TsPalette::card),
                                 u"继续使用"_s, panel);
    next->setAccessibleName(u"继续使用"_s);
    next->setMinimumHeight(44);
    TsStyle::setButtonKind(next, TsButtonKind::filled);
    // The destination is fixed when the panel is built and copied into the click handler.
    const QString to = target();
    connect(next, &QPushButton::clicked, this, [this, to] { go(to); });
    column->addWidget(next);
    auto* out = new QPushButton(u"退出当前账号"_s, panel);
    out->setAccessibleName(u"退出当前账号"_s);
    TsStyle::setButtonKind(out, TsButtonKind::text);
    // The panel is not changed here. A successful logout reaches rebuild() through the provider's
    // notification.
    connect(out, &QPushButton::clicked, this, [this] { signOut(); });
    column->addWidget(out);
    return panel;
}

void AccountAuthScreen::signOut()
{
    // Both pointers are QPointers because the coroutine can outlive the screen and the provider. A
    // provider already gone makes the task end at once.
    QPointer<AuthProvider> auth = m_auth;
    QPointer<AccountAuthScreen> self(this);
    spawn(
        [auth, self]() -> QCoro::Task<> {
            if (!auth) {
                co_return;
            }
            try {
                co_await auth->logout();
            } catch (...) {
                // The holder passes a failed sign-out on; tell it, never throw into Qt.
                const QString text = errorText(std::current_exception(), u"退出登录失败"_s);
                // The failure is shown only while the screen still exists and a snack bar host can
                // be found through its context.
                HolderContext* context = self ? HolderContext::of(self) : nullptr;
                if (SnackBarHost* host = SnackBarHost::ofContext(context)) {
                    host->show(text);
                }
            }
        },
        u"sign out"_s);
}

// Links to the other mode with the same destination. target() is never empty, so the link always
// carries a redirect: signing in with no redirect links to "/register?redirect=%2Fme".
QWidget* AccountAuthScreen::buildModeSwitch()
{
    const bool reg = m_mode == AccountAuthMode::registration;
    auto* link = new QWidget;
    link->setObjectName(u"accountModeSwitch"_s);
    auto* row = new QHBoxLayout(link);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    row->addStretch(1);
    auto* text = new TsLabel(reg ? u"已有账号？"_s : u"还没有账号？"_s, TsTextRole::bodySmall, link);
    text->setColor(&TsPalette::textSecondary);
    row->addWidget(text);
    const QString label = reg ? u"去登录"_s : u"去注册"_s;
    auto* button = new QPushButton(label, link);
    button->setAccessibleName(label);
    TsStyle::setButtonKind(button, TsButtonKind::text);
    const QString to = accountAuthRoute(reg ? AccountAuthMode::login : AccountAuthMode::registration,
                                        target());
    connect(button, &QPushButton::clicked, this, [this, to] { go(to); });
    row->addWidget(button);
    row->addStretch(1);
    return link;
}

} // namespace tessivo
