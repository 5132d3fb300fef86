#include "screens/unattended_setup_screen.h"

#include "app/holder_context.h"
#include "providers/settings_provider.h"
#include "ui/ts_card.h"
#include "ui/ts_icon_view.h"
#include "ui/ts_icons.h"
#include "ui/ts_label.h"
#include "ui/ts_style.h"
#include "ui/ts_switch.h"
#include "ui/ts_tile.h"
#include "utils/app_error.h"
#include "utils/navigator.h"
#include "utils/spawn.h"
#include "widgets/page_app_bar.h"
#include "widgets/snack_bar.h"
#include "widgets/snack_bar_host.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo {

QList<UnattendedStep> unattendedSteps(bool passwordSet, bool autoAccept)
{
    return {
        {u"设置永久密码"_s, passwordSet ? u"已设置"_s : u"未设置"_s, passwordSet},
        {u"开启自动接受连接"_s, autoAccept ? u"已开启"_s : u"未开启"_s, autoAccept},
        {u"添加到登录项"_s, u"请按系统设置操作"_s, false},
    };
}

bool unattendedStepActive(int step, int open)
{
    return step <= open;
}

UnattendedButtons unattendedButtons(int open)
{
    return {open >= 2 ? u"完成设置"_s : u"下一步"_s, open <= 0 ? u"取消"_s : u"上一步"_s};
}

std::optional<QString> unattendedPasswordToSave(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.size() > 5) {
        return trimmed;
    }
    return std::nullopt;
}

namespace {

/// The step's round mark: its number, or a check when complete.
class StepMark : public QWidget {
public:
    StepMark(int number, bool complete, bool active)
        : m_number(number), m_complete(complete), m_active(active)
    {
        setFixedSize(26, 26);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const TsPalette palette = TsPalette::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_active ? palette.brand : palette.textTertiary);
        painter.drawEllipse(rect().adjusted(1, 1, -1, -1));
        if (m_complete) {
            TsIcons::paint(&painter, TsIcon::check, rect().adjusted(5, 5, -5, -5), Qt::white);
            return;
        }
        QFont font = painter.font();
        font.setPixelSize(13);
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, QString::number(m_number));
    }

private:
    int m_number;
    bool m_complete;
    bool m_active;
};

/// A step's title: tapping it opens the step.
class StepTitle : public QPushButton {
public:
    StepTitle(const QString& text, bool active) : QPushButton(text), m_active(active)
    {
        setAccessibleName(text);
        setCursor(Qt::PointingHandCursor);
        setFlat(true);
    }
    QSize sizeHint() const override
    {
        return {fontMetrics().horizontalAdvance(text()) + 8, 24};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const TsPalette palette = TsPalette::of(this);
        QPainter painter(this);
        QFont font = painter.font();
        font.setPixelSize(15);
        font.setWeight(m_active ? QFont::DemiBold : QFont::Normal);
        painter.setFont(font);
        painter.setPen(m_active ? palette.textPrimary : palette.textSecondary);
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    bool m_active;
};

TsLabel* paragraph(const QString& text)
{
    auto* label = new TsLabel(text, TsTextRole::bodyMedium);
    label->setColor(&TsPalette::textSecondary);
    label->setWordWrap(true);
    return label;
}

void showSnack(QPointer<SnackBarHost> host, const QString& text)
{
    if (host) {
        host->show(text, std::chrono::seconds(4));
    }
}

/// Runs a settings write and tells its outcome: `done` only once it is
/// stored, else the failure's text.
void writeThenTell(QPointer<SnackBarHost> snacks, std::function<QCoro::Task<>()> write,
                   QString done, QString fallback)
{
    spawn(
        [snacks, write = std::move(write), done, fallback]() -> QCoro::Task<> {
            try {
                co_await write();
                showSnack(snacks, done);
            } catch (...) {
                showSnack(snacks, errorText(std::current_exception(), fallback));
            }
        },
        done);
}

} // namespace

UnattendedSetupScreen::UnattendedSetupScreen(QWidget* parent)
    : QWidget(parent), m_password(new QLineEdit(this)),
      m_save(new QPushButton(TsIcons::icon(TsIcon::save, &TsPalette::brand), QString(), this)),
      m_passwordRow(new QWidget(this))
{
    m_password->setEchoMode(QLineEdit::Password);
    // "•" rather than the style's own mask character.
    m_password->setStyleSheet(u"lineedit-password-character: 8226;"_s);
    m_password->setPlaceholderText(u"至少6位"_s);
    m_password->setAccessibleName(u"永久密码"_s);
    m_save->setToolTip(u"保存"_s);
    m_save->setAccessibleName(u"保存"_s);
    TsStyle::setButtonKind(m_save, TsButtonKind::text);
    auto* fieldRow = new QVBoxLayout(m_passwordRow);
    fieldRow->setContentsMargins(0, 0, 0, 0);
    fieldRow->setSpacing(4);
    auto* caption = new TsLabel(u"永久密码"_s, TsTextRole::labelMedium);
    caption->setColor(&TsPalette::textSecondary);
    fieldRow->addWidget(caption);
    auto* line = new QHBoxLayout;
    line->addWidget(m_password, 1);
    line->addWidget(m_save);
    fieldRow->addLayout(line);
    m_passwordRow->hide();
    connect(m_save, &QPushButton::clicked, this, &UnattendedSetupScreen::savePassword);
    connect(m_password, &QLineEdit::returnPressed, this, &UnattendedSetupScreen::savePassword);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new PageAppBar(u"无人值守设置"_s, nullptr, {}, this));

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    m_body = new QVBoxLayout(content);
    m_body->setContentsMargins(20, 8, 20, 24);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    HolderContext* context = HolderContext::of(this);
    m_settings = context ? context->watch<SettingsProvider>(this, [this] { rebuild(); }) : nullptr;
    rebuild();
}

void UnattendedSetupScreen::openStep(int step)
{
    m_currentStep = std::clamp(step, 0, 2);
    rebuild();
}

void UnattendedSetupScreen::rebuild()
{
    // The password field outlives the step list, so its text survives.
    m_passwordRow->hide();
    m_passwordRow->setParent(this);
    if (m_steps != nullptr) {
        m_steps->hide();
        m_steps->deleteLater();
    }
    m_titles.clear();
    m_autoAccept = nullptr;
    m_steps = new QWidget;
    auto* list = new QVBoxLayout(m_steps);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(14);

    const bool passwordSet = m_settings && m_settings->permanentPassword() &&
                             !m_settings->permanentPassword()->isEmpty();
    const bool autoAccept = m_settings && m_settings->autoAccept();
    const QList<UnattendedStep> steps = unattendedSteps(passwordSet, autoAccept);
    for (int i = 0; i < steps.size(); ++i) {
        const UnattendedStep& step = steps[i];
        const bool active = unattendedStepActive(i, m_currentStep);
        auto* header = new QHBoxLayout;
        header->setSpacing(12);
        // Step 3 stays numbered: nothing here can tell it is done.
        header->addWidget(new StepMark(i + 1, step.complete, active), 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto* title = new StepTitle(step.title, active);
        connect(title, &QPushButton::clicked, this, [this, i] {
            QMetaObject::invokeMethod(this, [this, i] { openStep(i); }, Qt::QueuedConnection);
        });
        m_titles << title;
        texts->addWidget(title);
        auto* subtitle = new TsLabel(step.subtitle, TsTextRole::bodySmall);
        subtitle->setColor(&TsPalette::textSecondary);
        texts->addWidget(subtitle);
        header->addLayout(texts, 1);
        list->addLayout(header);
        if (i != m_currentStep) {
            continue;
        }

        auto* content = new QWidget;
        auto* body = new QVBoxLayout(content);
        body->setContentsMargins(38, 4, 0, 0);
        body->setSpacing(12);
        if (i == 0) {
            body->addWidget(paragraph(
                u"永久密码用于无人值守时远程连接。设置后即使没有人在被控端操作，也可以通过此密码连接。"_s));
            body->addWidget(m_passwordRow);
            m_passwordRow->show();
        } else if (i == 1) {
            body->addWidget(paragraph(u"开启自动接受后，受信设备可以直接连接，无需手动确认。"_s));
            m_autoAccept = new TsSwitch(autoAccept);
            m_autoAccept->setAccessibleName(u"自动接受连接"_s);
            SettingsProvider* settings = m_settings;
            connect(m_autoAccept, &TsSwitch::clicked, m_autoAccept, [settings](bool on) {
                if (settings) {
                    spawn(settings->setAutoAccept(on), u"auto accept"_s);
                }
            });
            body->addWidget(new TsCard(new TsTile(TsIcon::verifiedUser, u"自动接受连接"_s,
                                                  std::nullopt, m_autoAccept, {}, TsTone::online,
                                                  false),
                                       QMargins()));
        } else {
            auto* lines = new QLabel(u"1. 打开「系统设置 > 通用 > 登录项与扩展」\n"
                                     u"2. 点击「+」添加Tessivo到登录项\n"
                                     u"3. 确保Tessivo拥有「屏幕录制」和「辅助功能」权限"_s);
            lines->setTextFormat(Qt::PlainText);
            lines->setWordWrap(true);
            body->addWidget(lines);
            auto* info = new QWidget;
            auto* infoRow = new QHBoxLayout(info);
            infoRow->setContentsMargins(0, 0, 0, 0);
            infoRow->addWidget(new TsIconView(TsIcon::info, 18, &TsPalette::brand), 0, Qt::AlignTop);
            auto* infoText =
                new TsLabel(u"设置完成后，设备重启时Tessivo会自动运行并等待远程连接。"_s,
                            TsTextRole::bodySmall);
            infoText->setColor(&TsPalette::brand);
            infoText->setWordWrap(true);
            infoRow->addWidget(infoText, 1);
            body->addWidget(new TsCard(info, QMargins(12, 10, 12, 10), {}, &TsPalette::brandSoft, 10));
        }
        const UnattendedButtons buttons = unattendedButtons(i);
        auto* controls = new QHBoxLayout;
        m_next = new QPushButton(buttons.next);
        m_next->setAccessibleName(buttons.next);
        TsStyle::setButtonKind(m_next, TsButtonKind::filled);
        m_back = new QPushButton(buttons.back);
        m_back->setAccessibleName(buttons.back);
        TsStyle::setButtonKind(m_back, TsButtonKind::text);
        connect(m_next, &QPushButton::clicked, this, [this] {
            QMetaObject::invokeMethod(this, &UnattendedSetupScreen::advance, Qt::QueuedConnection);
        });
        connect(m_back, &QPushButton::clicked, this, [this] {
            QMetaObject::invokeMethod(this, &UnattendedSetupScreen::retreat, Qt::QueuedConnection);
        });
        controls->addWidget(m_next);
        controls->addWidget(m_back);
        controls->addStretch(1);
        body->addLayout(controls);
        list->addWidget(content);
    }
    list->addStretch(1);
    m_body->addWidget(m_steps);
}

void UnattendedSetupScreen::savePassword()
{
    const std::optional<QString> password = unattendedPasswordToSave(m_password->text());
    if (!password || m_settings == nullptr) {
        return;
    }
    HolderContext* context = HolderContext::of(this);
    QPointer<SnackBarHost> snacks = context ? context->snackBars() : nullptr;
    QPointer<SettingsProvider> settings(m_settings);
    writeThenTell(
        snacks,
        [settings, password]() -> QCoro::Task<> {
            if (settings) {
                co_await settings->setPermanentPassword(password);
            }
        },
        u"永久密码已保存"_s, u"永久密码保存失败"_s);
}

void UnattendedSetupScreen::advance()
{
    if (m_currentStep < 2) {
        openStep(m_currentStep + 1);
        return;
    }
    HolderContext* context = HolderContext::of(this);
    QPointer<SnackBarHost> snacks = context ? context->snackBars() : nullptr;
    QPointer<SettingsProvider> settings(m_settings);
    close();
    if (!settings) {
        return;
    }
    writeThenTell(
        snacks,
        [settings]() -> QCoro::Task<> {
            if (settings) {
                co_await settings->setUnattendedMode(true);
            }
        },
        u"无人值守模式已开启"_s, u"无法开启无人值守模式"_s);
}

void UnattendedSetupScreen::retreat()
{
    if (m_currentStep == 0) {
        close();
        return;
    }
    openStep(m_currentStep - 1);
}

void UnattendedSetupScreen::close()
{
    HolderContext* context = HolderContext::of(this);
    Navigator* nav = context != nullptr ? context->navigator() : nullptr;
    if (nav != nullptr && nav->canPop()) {
        nav->pop();
    }
}

} // namespace tessivo
