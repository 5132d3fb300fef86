#include "widgets/page_app_bar.h"

#include "app/holder_context.h"
#include "ui/ts_icons.h"
#include "ui/ts_label.h"
#include "ui/ts_palette.h"
#include "ui/ts_style.h"
#include "utils/navigator.h"

#include <QHBoxLayout>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace tessivo {

PageAppBar::PageAppBar(QWidget* title, const QList<QWidget*>& actions, QWidget* parent)
    : QWidget(parent),
      m_back(new QPushButton(TsIcons::icon(TsIcon::arrowBack, &TsPalette::textPrimary), QString(),
                             this))
{
    setObjectName(u"pageAppBar"_s);
    m_back->setObjectName(u"pageAppBarBack"_s);
    m_back->setToolTip(u"返回"_s);
    m_back->setAccessibleName(u"返回"_s);
    m_back->setFixedSize(40, 40);
    TsStyle::setButtonKind(m_back, TsButtonKind::text);
    connect(m_back, &QPushButton::clicked, this, [this] { goBack(); });
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 12, 8);
    row->setSpacing(8);
    row->addWidget(m_back);
    title->setParent(this);
    row->addWidget(title, 1);
    for (QWidget* action : actions) {
        action->setParent(this);
        row->addWidget(action);
    }
    setFixedHeight(56);
}

PageAppBar* PageAppBar::titled(const QString& title, const QList<QWidget*>& actions,
                               QWidget* parent)
{
    auto* label = new TsLabel(title, TsTextRole::titleMedium);
    label->setObjectName(u"pageAppBarTitle"_s);
    return new PageAppBar(label, actions, parent);
}

void PageAppBar::goBack()
{
    HolderContext* context = HolderContext::of(this);
    Navigator* navigator = context != nullptr ? context->navigator() : nullptr;
    if (navigator == nullptr) {
        return;
    }
    if (navigator->canPop()) {
        navigator->pop();
    } else {
        navigator->go(u"/"_s);
    }
}

} // namespace tessivo
