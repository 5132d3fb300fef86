#include "ui/ts_group.h"

#include "ui/ts_divider.h"

#include <QVBoxLayout>

namespace tessivo {

namespace {

QWidget* column(const QList<QWidget*>& rows)
{
    auto* body = new QWidget();
    body->setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i > 0) {
            layout->addWidget(new TsDivider(TsGroup::dividerIndent, Qt::Horizontal, body));
        }
        layout->addWidget(rows.at(i));
    }
    return body;
}

} // namespace

TsGroup::TsGroup(const QList<QWidget*>& rows, QWidget* parent)
    : TsCard(column(rows), QMargins(), {}, std::nullopt, 12, parent), m_rows(rows)
{
}

} // namespace tessivo
