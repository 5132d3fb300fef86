/*
 * Builds back-arrow controls for page headers. One is a standalone 36-pixel push button. The other
 * is a header row that pairs an arrow with a title and is appended to a page's column. Both return
 * the arrow so the caller can connect it.
 */
#include "ui/ts_back_button.h"

#include "ui/ts_icons.h"
#include "ui/ts_label.h"
#include "ui/ts_palette.h"
#include "ui/ts_style.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo {

QPushButton* tsBackButton(QWidget* parent)
{
    auto* button = new QPushButton(TsIcons::icon(TsIcon::arrowBack, &TsPalette::textPrimary),
                                   QString(), parent);
    button->setToolTip(u"返回"_s);
    button->setAccessibleName(u"返回"_s);
    button->setFixedSize(36, 36);
    // The button is drawn in TsStyle's text kind, which has no filled background.
    TsStyle::setButtonKind(button, TsButtonKind::text);
    return button;
}

QToolButton* tsAddBackTitleBar(QVBoxLayout* column, const QString& title, QWidget* page)
{
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 8, 16, 8);
    bar->setSpacing(8);
    auto* back = new QToolButton(page);
    back->setIcon(TsIcons::icon(TsIcon::arrowBack, &TsPalette::textPrimary));
    back->setIconSize(QSize(22, 22));
    back->setToolTip(u"返回"_s);
    back->setAccessibleName(u"返回"_s);
    // Auto-raise draws the tool button flat until it is hovered.
    back->setAutoRaise(true);
    bar->addWidget(back);
    // A stretch of 1 makes the title take all width left after the arrow.
    bar->addWidget(new TsLabel(title, TsTextRole::titleLarge, page), 1);
    column->addLayout(bar);
    return back;
}

} // namespace tessivo
