#include "widgets/update_banner.h"

#include "providers/app_update_provider.h"
#include "ui/ts_palette.h"
#include "ui/ts_style.h"
#include "utils/spawn.h"
#include "widgets/snack_bar_host.h"
#include "widgets/update_card_view.h"
#include "widgets/viewer_wrap_row.h"

#include <QVBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace tessivo {

UpdateBanner::UpdateBanner(AppUpdateProvider& provider,
                           std::function<void(const QString&)> navigate, QWidget* parent)
    : QWidget(parent), m_provider(provider), m_navigate(std::move(navigate)),
      m_text(new QLabel(this)), m_view(new QPushButton(u"查看更新"_s, this)),
      m_ignore(new QPushButton(u"忽略此版本"_s, this))
{
    m_text->setTextFormat(Qt::PlainText);
    QFont font = m_text->font();
    font.setWeight(QFont::DemiBold);
    m_text->setFont(font);
    TsStyle::setButtonKind(m_view, TsButtonKind::text);
    TsStyle::setButtonKind(m_ignore, TsButtonKind::text);
    // As tall as the buttons, so the text sits on their middle line.
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_text->setMinimumHeight(m_view->sizeHint().height());
    // Its height follows its width (the row may wrap), so it must not be
    // capped at the one-line height.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // One wrapping row: on a narrow window the buttons go to a second line
    // instead of squeezing the text.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_row = new WrapRow(QMargins(16, 6, 8, 6), 4, this);
    m_row->add(m_text);
    m_row->add(m_view);
    m_row->add(m_ignore);
    column->addWidget(m_row);

    connect(m_view, &QPushButton::clicked, this, [this] {
        if (m_navigate) {
            m_navigate(u"/settings?section=about"_s);
        }
    });
    connect(m_ignore, &QPushButton::clicked, this, [this] {
        spawn(m_provider.ignore(), u"update banner ignore"_s,
              snackBarFailure(this, u"设置保存失败"_s));
    });
    connect(&m_provider, &AppUpdateProvider::changed, this, &UpdateBanner::refresh);
    refresh();
}

QString UpdateBanner::text() const
{
    return m_text->text();
}

void UpdateBanner::refresh()
{
    const bool shown = m_provider.showBanner();
    if (shown) {
        m_text->setText(updateBannerText(*m_provider.release()));
    }
    setVisible(shown);
}

void UpdateBanner::paintEvent(QPaintEvent*)
{
    const TsPalette palette = TsPalette::of(this);
    QPainter painter(this);
    painter.fillRect(rect(), palette.brandSoft);
    QPalette textPalette = m_text->palette();
    textPalette.setColor(QPalette::WindowText, palette.brandStrong);
    m_text->setPalette(textPalette);
}

} // namespace tessivo
