/*
 * Lays out a row of back button, title and trailing actions for a page over the shell. A given
 * title view or action is reparented to the bar and added to the row; when no title view is given,
 * a plain label is made. Back finds the navigator from this widget through HolderContext and
 * leaves the popping-or-home choice to goBackOrHome.
 */
#include "widgets/page_app_bar.h"

#include "providers/holder_context.h"
#include "ui/ts_icons.h"
#include "ui/ts_label.h"
#include "ui/ts_palette.h"
#include "ui/ts_style.h"
#include "utils/navigator.h"

#include <QHBoxLayout>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace tessivo {

PageAppBar::PageAppBar(const QString& titleText, QWidget* title, const QList<QWidget*>& actions,
                       QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"pageAppBar"_s);
    setAccessibleName(titleText);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 12, 8);
    row->setSpacing(8);
    m_back = iconAction(TsIcon::arrowBack, u"返回"_s, this);
    connect(m_back, &QPushButton::clicked, this, [this] { goBack(); });
    row->addWidget(m_back);
    // With a title view given, m_titleLabel stays null and titleText only names the bar for
    // accessibility.
    if (title == nullptr) {
        m_titleLabel = new TsLabel(titleText, TsTextRole::titleLarge, this);
        m_titleLabel->setObjectName(u"pageAppBarTitle"_s);
        title = m_titleLabel;
    } else {
        title->setParent(this);
    }
    row->addWidget(title, 1);
    for (QWidget* action : actions) {
        // Reparenting ties each action's lifetime to the bar.
        action->setParent(this);
        row->addWidget(action);
    }
}

QPushButton* PageAppBar::iconAction(TsIcon icon, const QString& tooltip, QWidget* parent)
{
    // The icon is coloured from the palette member, and the button has no text; the tooltip
    // doubles as its accessible name.
    auto* button = new QPushButton(TsIcons::icon(icon, &TsPalette::textPrimary), QString(),
                                   parent);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setFixedSize(40, 40);
    TsStyle::setButtonKind(button, TsButtonKind::text);
    return button;
}

void PageAppBar::goBack()
{
    // The navigator is looked up on each click, so the bar follows wherever it is placed.
    goBackOrHome(HolderContext::navigatorOf(this));
}

} // namespace tessivo
