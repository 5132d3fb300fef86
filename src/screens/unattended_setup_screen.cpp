/*
 * Builds the unattended-setup page, a vertical stepper of three steps inside a scroll area, where
 * only the open step shows its content and its next and back buttons. Each settings notification
 * and each step change goes through rebuild, which empties the steps layout and recreates every
 * step block from the provider's password and auto-accept state. The password row is the one
 * widget kept across rebuilds: it is moved back to the screen before the layout is emptied and
 * then placed into step one's content again. bind attaches to the holder context's
 * SettingsProvider once one is reachable, retried from event until it succeeds. Saving the
 * password and finishing run as spawned coroutines that report their outcome through the context's
 * snack bar host.
 */
#include "screens/unattended_setup_screen.h"

#include "models/app_error.h"
#include "providers/holder_context.h"
#include "providers/settings_provider.h"
#include "ui/ts_back_button.h"
#include "ui/ts_clear_layout.h"
#include "ui/ts_icon_view.h"
#include "ui/ts_icons.h"
#include "ui/ts_label.h"
#include "ui/ts_palette.h"
#include "ui/ts_style.h"
#include "ui/ts_switch.h"
#include "ui/ts_tappable.h"
#include "ui/ts_type_scale.h"
#include "utils/navigator.h"
#include "utils/spawn.h"
#include "widgets/snack_bar.h"
#include "widgets/snack_bar_host.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo {

// Subtitles follow the two flags; the third step's complete flag is fixed at false, so its mark
// always shows the number 3.
std::array<UnattendedStep, 3> unattendedSteps(bool passwordSet, bool autoAccept)
{
    return {{
        {u"设置永久密码"_s, passwordSet ? u"已设置"_s : u"未设置"_s, passwordSet},
        {u"开启自动接受连接"_s, autoAccept ? u"已开启"_s : u"未开启"_s, autoAccept},
        {u"添加到登录项"_s, u"请按系统设置操作"_s, false},
    }};
}

bool unattendedStepActive(int step, int currentStep)
{
    // Steps before the open one draw active too: with currentStep 1, steps 0 and 1 are active and
    // step 2 is not.
    return step <= currentStep;
}

UnattendedControls unattendedControls(int currentStep)
{
    // With stepCount 3, step 2 gets 完成设置 and steps 0 and 1 get 下一步; only step 0 shows 取消, which
    // matches back() closing the page from step 0.
    return {currentStep >= UnattendedSetupScreen::stepCount - 1 ? u"完成设置"_s : u"下一步"_s,
            currentStep == 0 ? u"取消"_s : u"上一步"_s};
}

std::optional<QString> unattendedPasswordToSave(const QString& text)
{
    const QString trimmed = text.trimmed();
    // Needs at least six characters after trimming, matching the field's placeholder: "  abc12 "
    // trims to five characters and yields nullopt, so savePassword stores nothing and shows no
    // message.
    if (trimmed.size() > 5) {
        return trimmed;
    }
    return std::nullopt;
}

namespace {

// How long the snack bars from saving the password and from finishing stay up.
constexpr auto savedDuration = std::chrono::seconds(4);

/// The step's circle: its number, or a check once complete; brand when active.
class StepMark final : public QWidget {
public:
    StepMark(int number, bool complete, bool active, QWidget* parent)
        : QWidget(parent), m_number(number), m_complete(complete), m_active(active)
    {
        setObjectName(u"unattendedStepMark"_s);
        setFixedSize(24, 24);
        setAccessibleName(complete ? u"已完成"_s : QString::number(number));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const TsPalette p = TsPalette::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Active steps use the brand colour and the rest use the tertiary text colour, for both
        // the circle and, through StepHeader, the title.
        painter.setBrush(m_active ? p.brand : p.textTertiary);
        painter.drawEllipse(rect());
        if (m_complete) {
            // The check is inset 5 px on each side, so it fills 14 by 14 of the 24 by 24 circle,
            // and it replaces the number.
            TsIcons::paint(&painter, TsIcon::check, rect().adjusted(5, 5, -5, -5), Qt::white);
            return;
        }
        painter.setPen(Qt::white);
        painter.setFont(tsFont(TsTextRole::labelMedium, 12, 600));
        painter.drawText(rect(), Qt::AlignCenter, QString::number(m_number));
    }

private:
    int m_number;
    bool m_complete;
    bool m_active;
};

/// The thin line that joins one step's mark to the next.
class StepLine final : public QWidget {
public:
    explicit StepLine(QWidget* parent) : QWidget(parent)
    {
        setFixedWidth(24);
        setMinimumHeight(12);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // A one-pixel line at the horizontal centre, inset 4 px from top and bottom; at the
        // minimum height of 12 it is 4 px long.
        painter.fillRect(QRect(width() / 2, 4, 1, height() - 8), TsPalette::of(this).divider);
    }
};

// The tappable title and subtitle beside a step's mark; the title's colour follows the active
// state and the subtitle's does not.
class StepHeader final : public TsTappable {
public:
    StepHeader(const UnattendedStep& step, bool active, QWidget* parent) : TsTappable(parent)
    {
        setObjectName(u"unattendedStepHeader"_s);
        setAccessibleName(step.title);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 2, 0, 2);
        column->setSpacing(2);
        auto* title = new TsLabel(step.title, TsTextRole::titleSmall, this);
        title->setObjectName(u"unattendedStepTitle"_s);
        title->setColor(active ? &TsPalette::textPrimary : &TsPalette::textTertiary);
        auto* subtitle = new TsLabel(step.subtitle, TsTextRole::bodySmall, this);
        subtitle->setObjectName(u"unattendedStepSubtitle"_s);
        subtitle->setColor(&TsPalette::textSecondary);
        column->addWidget(title);
        column->addWidget(subtitle);
    }
};

// Takes the text by value so the newline replacement below edits a local copy.
TsLabel* paragraph(QString text, QWidget* parent)
{
    // The label's layout breaks lines only at a line separator.
    text.replace(u'\n', QChar::LineSeparator);
    auto* label = new TsLabel(text, TsTextRole::bodyMedium, parent);
    label->setColor(&TsPalette::textSecondary);
    label->setWordWrap(true);
    return label;
}

/// A soft brand box with an info icon.
class InfoBox final : public QWidget {
public:
    InfoBox(const QString& text, QWidget* parent) : QWidget(parent)
    {
        setObjectName(u"unattendedInfoBox"_s);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(8);
        // The icon is held at the top, so a wrapped message grows downward beside it.
        row->addWidget(new TsIconView(TsIcon::info, 18, &TsPalette::brand, this), 0, Qt::AlignTop);
        auto* label = new TsLabel(text, TsTextRole::bodySmall, this);
        label->setWordWrap(true);
        row->addWidget(label, 1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(TsPalette::of(this).brandSoft);
        // The soft brand fill is painted under the child layout, with 8 px corners.
        painter.drawRoundedRect(rect(), 8, 8);
    }
};

} // namespace

UnattendedSetupScreen::UnattendedSetupScreen(QWidget* parent) : QWidget(parent)
{
    setObjectName(u"unattendedSetupScreen"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The title bar's back button leaves the page the same way as cancelling from step 0.
    QToolButton* backButton = tsAddBackTitleBar(column, u"无人值守设置"_s, this);
    connect(backButton, &QToolButton::clicked, this, [this] { close(); });

    m_passwordRow = new QWidget(this);
    m_passwordRow->setObjectName(u"unattendedPasswordRow"_s);
    auto* fieldColumn = new QVBoxLayout(m_passwordRow);
    fieldColumn->setContentsMargins(0, 0, 0, 0);
    fieldColumn->setSpacing(6);
    auto* caption = new TsLabel(u"永久密码"_s, TsTextRole::labelMedium, m_passwordRow);
    caption->setObjectName(u"unattendedPasswordCaption"_s);
    fieldColumn->addWidget(caption);
    auto* fieldRow = new QHBoxLayout;
    fieldRow->setSpacing(8);
    fieldColumn->addLayout(fieldRow);
    m_passwordController = new QLineEdit(m_passwordRow);
    m_passwordController->setObjectName(u"unattendedPassword"_s);
    // Tools read the field by the caption shown above it.
    m_passwordController->setAccessibleName(caption->text());
    m_passwordController->setPlaceholderText(u"至少6位"_s);
    m_passwordController->setEchoMode(QLineEdit::Password);
    m_passwordController->setMinimumHeight(40);
    fieldRow->addWidget(m_passwordController, 1);
    auto* save = new QPushButton(TsIcons::icon(TsIcon::save, &TsPalette::brand), QString(),
                                 m_passwordRow);
    save->setObjectName(u"unattendedPasswordSave"_s);
    save->setToolTip(u"保存"_s);
    save->setAccessibleName(u"保存"_s);
    save->setFixedSize(40, 40);
    TsStyle::setButtonKind(save, TsButtonKind::text);
    // The save runs as a detached task; pressing Return in the field clicks this button, so both
    // routes take the same path.
    connect(save, &QPushButton::clicked, this,
            [this] { spawn(savePassword(), u"unattended setup: save password"_s); });
    connect(m_passwordController, &QLineEdit::returnPressed, save, &QPushButton::click);
    fieldRow->addWidget(save);
    // Hidden here; buildContent shows it only while step 0 is open.
    m_passwordRow->hide();

    // Created without a parent; the scroll area takes it below through setWidget.
    m_stepper = new QWidget;
    m_stepper->setObjectName(u"unattendedStepper"_s);
    auto* outer = new QVBoxLayout(m_stepper);
    outer->setContentsMargins(20, 12, 20, 24);
    m_steps = new QVBoxLayout;
    m_steps->setSpacing(0);
    outer->addLayout(m_steps);
    outer->addStretch(1);
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(m_stepper);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Both are left unfilled so the screen's own paintEvent background shows through the scroll
    // area.
    scroll->viewport()->setAutoFillBackground(false);
    m_stepper->setAutoFillBackground(false);
    column->addWidget(scroll, 1);
    // At construction a context may not be reachable yet; bind then only builds the steps with
    // nothing set, and event() retries it.
    bind();
}

UnattendedSetupScreen::~UnattendedSetupScreen() = default;

bool UnattendedSetupScreen::event(QEvent* event)
{
    // Until bound, each event that HolderContext::mayHaveArrived accepts retries bind, so the page
    // attaches once it is placed under a context.
    if (!m_bound && HolderContext::mayHaveArrived(event)) {
        bind();
    }
    return QWidget::event(event);
}

void UnattendedSetupScreen::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), TsPalette::of(this).background);
}

void UnattendedSetupScreen::bind()
{
    HolderContext* context = HolderContext::of(this);
    // m_bound keeps the provider from being watched twice; rebuild still runs without a context,
    // so every step shows as not set.
    if (!m_bound && context != nullptr) {
        m_bound = true;
        m_settings = context->watch<SettingsProvider>(this, [this] { rebuild(); });
    }
    rebuild();
}

void UnattendedSetupScreen::rebuild()
{
    // The password counts as set only when present and non-empty; with no provider, or once the
    // QPointer has been cleared, both flags read false.
    const bool passwordSet =
        m_settings && m_settings->permanentPassword() && !m_settings->permanentPassword()->isEmpty();
    const bool autoAccept = m_settings && m_settings->autoAccept();
    // Moving the kept row back to the screen before the layout is emptied keeps it, and the text
    // typed in it, out of the old step blocks being removed.
    m_passwordRow->setParent(this);
    m_passwordRow->hide();
    tsClearLayout(m_steps);
    const auto steps = unattendedSteps(passwordSet, autoAccept);
    // Only the last step is built without a connecting line and without the bottom gap.
    for (int i = 0; i < stepCount; ++i) {
        m_steps->addWidget(buildStep(i, steps[std::size_t(i)], i == stepCount - 1));
    }
}

QWidget* UnattendedSetupScreen::buildStep(int index, const UnattendedStep& step, bool last)
{
    const bool active = unattendedStepActive(index, m_currentStep);
    auto* block = new QWidget(m_stepper);
    block->setObjectName(u"unattendedStep"_s);
    auto* row = new QHBoxLayout(block);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* rail = new QVBoxLayout;
    rail->setSpacing(0);
    // Marks are numbered from one, while index and m_currentStep count from zero.
    rail->addWidget(new StepMark(index + 1, step.complete, active, block));
    if (!last) {
        rail->addWidget(new StepLine(block), 1);
    } else {
        rail->addStretch(1);
    }
    row->addLayout(rail);

    auto* body = new QVBoxLayout;
    // The 16 px bottom margin spaces one step from the next; the last step has none.
    body->setContentsMargins(0, 0, 0, last ? 0 : 16);
    body->setSpacing(12);
    auto* header = new StepHeader(step, active, block);
    // Tapping any header opens that step, forward or backward, with no check that earlier steps
    // are complete.
    header->setOnTap([this, index] { openStep(index); });
    body->addWidget(header);
    // Only the open step gets its content and the next and back buttons; the other steps show just
    // their header.
    if (index == m_currentStep) {
        body->addWidget(buildContent(index));
        body->addWidget(buildControls());
    }
    row->addLayout(body, 1);
    return block;
}

QWidget* UnattendedSetupScreen::buildContent(int index)
{
    auto* content = new QWidget;
    content->setObjectName(u"unattendedStepContent"_s);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    switch (index) {
    case 0:
        column->addWidget(paragraph(
            u"永久密码用于无人值守时远程连接。设置后即使没有人在被控端操作，也可以通过此密码连接。"_s,
            content));
        // The kept row is moved into the fresh content widget on each rebuild that opens step 0.
        m_passwordRow->setParent(content);
        column->addWidget(m_passwordRow);
        m_passwordRow->show();
        break;
    case 1: {
        column->addWidget(
            paragraph(u"开启自动接受后，受信设备可以直接连接，无需手动确认。"_s, content));
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        row->addWidget(new TsLabel(u"自动接受连接"_s, TsTextRole::bodyLarge, content), 1);
        // The switch starts from the stored value, or off when there is no provider.
        auto* toggle = new TsSwitch(m_settings && m_settings->autoAccept(), content);
        toggle->setObjectName(u"unattendedAutoAccept"_s);
        toggle->setAccessibleName(u"自动接受连接"_s);
        connect(toggle, &TsSwitch::toggled, this, [this](bool on) {
            if (!m_settings) {
                return;
            }
            // A failed write restores the stored value and the page rebuilds
            // its switch from it; the person is told.
            spawn(m_settings->setAutoAccept(on), u"unattended setup: auto accept"_s,
                  snackBarFailure(this, u"设置保存失败"_s));
        });
        row->addWidget(toggle);
        column->addLayout(row);
        break;
    }
    // Every index other than 0 and 1 lands here, which with three steps is only step 2.
    default:
        column->addWidget(paragraph(
            u"1. 打开「系统设置 > 通用 > 登录项与扩展」\n2. 点击「+」添加Tessivo到登录项\n3. 确保Tessivo拥有「屏幕录制」和「辅助功能」权限"_s,
            content));
        column->addWidget(
            new InfoBox(u"设置完成后，设备重启时Tessivo会自动运行并等待远程连接。"_s, content));
        break;
    }
    return content;
}

QWidget* UnattendedSetupScreen::buildControls()
{
    // The labels depend on the open step, for which this block is built.
    const UnattendedControls labels = unattendedControls(m_currentStep);
    auto* controls = new QWidget;
    controls->setObjectName(u"unattendedControls"_s);
    auto* row = new QHBoxLayout(controls);
    row->setContentsMargins(0, 4, 0, 0);
    row->setSpacing(8);
    auto* nextButton = new QPushButton(labels.next, controls);
    nextButton->setObjectName(u"unattendedNext"_s);
    nextButton->setAccessibleName(labels.next);
    TsStyle::setButtonKind(nextButton, TsButtonKind::filled);
    connect(nextButton, &QPushButton::clicked, this, [this] { next(); });
    auto* backButton = new QPushButton(labels.back, controls);
    backButton->setObjectName(u"unattendedBack"_s);
    backButton->setAccessibleName(labels.back);
    TsStyle::setButtonKind(backButton, TsButtonKind::text);
    connect(backButton, &QPushButton::clicked, this, [this] { back(); });
    row->addWidget(nextButton);
    row->addWidget(backButton);
    row->addStretch(1);
    return controls;
}

void UnattendedSetupScreen::openStep(int index)
{
    // Keeps the index in range: openStep(5) opens step 2 and openStep(-1) opens step 0; each
    // change rebuilds all the blocks.
    m_currentStep = std::clamp(index, 0, stepCount - 1);
    rebuild();
}

void UnattendedSetupScreen::next()
{
    // On the last step the filled button finishes instead of moving on.
    if (m_currentStep < stepCount - 1) {
        openStep(m_currentStep + 1);
        return;
    }
    spawn(finish(), u"unattended setup: finish"_s);
}

void UnattendedSetupScreen::back()
{
    // From step 0 the back button cancels and leaves the page.
    if (m_currentStep == 0) {
        close();
        return;
    }
    openStep(m_currentStep - 1);
}

void UnattendedSetupScreen::close()
{
    goBackOrHome(HolderContext::navigatorOf(this));
}

QCoro::Task<> UnattendedSetupScreen::savePassword()
{
    // The field is read before anything is awaited; a too-short password, a missing provider or a
    // missing context ends the task without a message.
    const std::optional<QString> password = unattendedPasswordToSave(m_passwordController->text());
    HolderContext* context = HolderContext::of(this);
    if (!password || !m_settings || context == nullptr) {
        co_return;
    }
    // Looked up before the await and held as a QPointer, so a host destroyed during the write is
    // skipped rather than used.
    QPointer<SnackBarHost> snackBars = SnackBarHost::ofContext(context);
    QString message = u"永久密码已保存"_s;
    try {
        co_await m_settings->setPermanentPassword(*password);
    } catch (...) {
        // Tell a failed keychain write instead of claiming success.
        message = errorText(std::current_exception(), u"永久密码保存失败"_s);
    }
    // The message is the success text, or the error's text after a failed write.
    if (snackBars) {
        snackBars->show(message, savedDuration);
    }
}

QCoro::Task<> UnattendedSetupScreen::finish()
{
    HolderContext* context = HolderContext::of(this);
    if (context == nullptr || !m_settings) {
        co_return;
    }
    QPointer<SnackBarHost> snackBars = SnackBarHost::ofContext(context);
    QString message = u"无人值守模式已开启"_s;
    try {
        // A failed write keeps the failure text from errorText, so the snack bar reports it
        // instead of the success message.
        co_await m_settings->setUnattendedMode(true);
    } catch (...) {
        message = errorText(std::current_exception(), u"无法开启无人值守模式"_s);
    }
    // The page closes whether or not the write succeeded; the host was found before closing, so
    // the snack bar can still appear afterwards.
    close();
    if (snackBars) {
        snackBars->show(message, savedDuration);
    }
}

} // namespace tessivo
