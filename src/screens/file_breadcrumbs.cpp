/*
 * Builds a sideways-scrolling row of chips for a folder path: a root chip, then a chevron and a
 * chip for each segment, each chip calling the open callback with the folder it stands for.
 * setPath rebuilds the row only when the path changes. showEnd runs again after each rebuild,
 * resize and scroll-range change, so the last chip stays in view. The wheel handler turns vertical
 * wheel motion into horizontal scrolling.
 */
#include "screens/file_breadcrumbs.h"

#include "screens/file_manager_rules.h"
#include "ui/ts_chip.h"
#include "ui/ts_icon_view.h"
#include "ui/ts_palette.h"

#include <QHBoxLayout>
#include <QScrollBar>
#include <QWheelEvent>

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace tessivo {

// setWidget below hands m_row to the scroll area; m_layout is set in the body before any setPath
// call can use it.
FileBreadcrumbs::FileBreadcrumbs(std::function<void(const QString&)> open, QWidget* parent)
    : QScrollArea(parent), m_open(std::move(open)), m_row(new QWidget)
{
    m_layout = new QHBoxLayout(m_row);
    m_layout->setContentsMargins(10, 2, 10, 2);
    m_layout->setSpacing(4);
    setWidget(m_row);
    // A resizable widget fills the viewport when short and grows past it when the chips overflow,
    // which is what gives the scroll bar a range.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    m_row->setAutoFillBackground(false);
    setFixedHeight(36);
    // Both bars are hidden, but the horizontal one still holds the scroll position that showEnd
    // and wheelEvent use.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The row's width is known only after layout: follow its range.
    connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this] { showEnd(); });
}

void FileBreadcrumbs::setPath(const QString& path)
{
    // m_built makes the first call build even when the path equals the default empty m_path, so
    // the root chip always appears.
    if (m_built && path == m_path) {
        return;
    }
    m_built = true;
    m_path = path;
    // Removes chips, chevrons and the trailing stretch; a spacer item has no widget, so that
    // delete is on null and does nothing.
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_chips.clear();
    const auto addChip = [this](TsChip* chip, const QString& target) {
        chip->setCheckable(false);
        chip->setAccessibleName(chip->text());
        connect(chip, &TsChip::clicked, this, [this, target] { m_open(target); });
        m_layout->addWidget(chip);
        m_chips << chip;
    };
    addChip(new TsChip(u"根目录"_s, TsIcon::home), u"/"_s);
    const QStringList segments = pathSegments(path);
    for (int i = 0; i < segments.size(); ++i) {
        m_layout->addWidget(new TsIconView(TsIcon::chevronRight, 16, &TsPalette::textTertiary));
        // Chip i+1 stands for pathUpTo(segments, i), so indices in chip() and labels() run one
        // ahead of the segments.
        addChip(new TsChip(segments.at(i)), pathUpTo(segments, i));
    }
    // The stretch keeps the chips packed to the left when the row is narrower than the viewport.
    m_layout->addStretch(1);
    showEnd();
}

QStringList FileBreadcrumbs::labels() const
{
    QStringList out;
    for (const TsChip* chip : m_chips) {
        out << chip->text();
    }
    return out;
}

TsChip* FileBreadcrumbs::chip(int index) const
{
    return index >= 0 && index < m_chips.size() ? m_chips.at(index) : nullptr;
}

void FileBreadcrumbs::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    showEnd();
}

void FileBreadcrumbs::showEnd()
{
    // The current folder is the last chip; a deep path shows its end.
    horizontalScrollBar()->setValue(horizontalScrollBar()->maximum());
}

void FileBreadcrumbs::wheelEvent(QWheelEvent* event)
{
    QScrollBar* bar = horizontalScrollBar();
    const QPoint delta = event->angleDelta();
    if (bar->maximum() <= 0 || std::abs(delta.y()) <= std::abs(delta.x())) {
        // Nothing to move here, or a sideways wheel the area handles itself.
        QScrollArea::wheelEvent(event);
        return;
    }
    // Down (negative) moves on towards the current folder, up back to the root.
    const int before = bar->value();
    // angleDelta is 120 per notch: one notch down (-120) with a single step of 20 moves the bar by
    // 120*20*3/120 = 60, three steps; multiplying before dividing lets small high-resolution
    // deltas still move it.
    bar->setValue(before - delta.y() * bar->singleStep() * 3 / 120);
    // At either end the value stays put, so the event is ignored and can go on to a parent scroll
    // area.
    if (bar->value() != before) {
        event->accept();
    } else {
        event->ignore();
    }
}

} // namespace tessivo
