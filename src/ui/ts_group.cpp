/*
 * Builds a card that holds a column of rows separated by one-pixel gaps, into which the divider
 * lines are painted. TsGroupBody owns the layout, recomputes the lines from the rows' current
 * geometry at each paint, and repaints whenever its layout asks to be re-laid. TsGroup hands the
 * body to TsCard and exposes the layout so rows can be changed later.
 */
#include "ui/ts_group.h"

#include "ui/ts_palette.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace tessivo {

namespace {

/// The rows' column; it paints the dividers into the one-pixel gaps the
/// layout leaves between shown rows (a hidden row takes no gap).
class TsGroupBody : public QWidget {
public:
    TsGroupBody()
    {
        setAttribute(Qt::WA_TranslucentBackground);
        m_rows = new QVBoxLayout(this);
        m_rows->setContentsMargins(0, 0, 0, 0);
        m_rows->setSpacing(1);
    }

    QVBoxLayout* rows() const { return m_rows; }

    QList<QRect> lines() const
    {
        QList<QRect> out;
        const QWidget* above = nullptr;
        // Walks the items in order, skipping non-widget items and hidden rows. Each shown row
        // after the first gets a line in the gap just above it, from x 56 to the right edge, or
        // none if the body is narrower than 56.
        for (int i = 0; i < m_rows->count(); ++i) {
            QWidget* row = m_rows->itemAt(i)->widget();
            if (row == nullptr || row->isHidden()) {
                continue;
            }
            if (above != nullptr) {
                const int y = above->geometry().bottom() + 1;
                out << QRect(TsGroup::dividerIndent, y,
                             std::max(0, width() - TsGroup::dividerIndent), 1);
            }
            above = row;
        }
        return out;
    }

protected:
    bool event(QEvent* event) override
    {
        // A row inserted, removed, moved or hidden re-lays the column: the
        // gaps move with it.
        if (event->type() == QEvent::LayoutRequest) {
            update();
        }
        return QWidget::event(event);
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QColor color = TsPalette::of(this).divider;
        for (const QRect& line : lines()) {
            painter.fillRect(line, color);
        }
    }

private:
    QVBoxLayout* m_rows;
};

} // namespace

TsGroup::TsGroup(const QList<QWidget*>& rows, QWidget* parent)
    : TsCard(new TsGroupBody, QMargins(), {}, std::nullopt, 12, parent),
      m_rows(static_cast<TsGroupBody*>(child())->rows())
{
    for (QWidget* row : rows) {
        m_rows->addWidget(row);
    }
}

QList<QWidget*> TsGroup::rows() const
{
    QList<QWidget*> out;
    for (int i = 0; i < m_rows->count(); ++i) {
        // Items without a widget, such as spacers or stretches added through rowLayout(), are left
        // out.
        if (QWidget* row = m_rows->itemAt(i)->widget()) {
            out << row;
        }
    }
    return out;
}

void TsGroup::insertRow(int index, QWidget* row)
{
    m_rows->insertWidget(index, row);
}

QList<QRect> TsGroup::dividerLines() const
{
    return static_cast<const TsGroupBody*>(child())->lines();
}

} // namespace tessivo
