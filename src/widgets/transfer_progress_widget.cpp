/*
 * Shows one file transfer as a fixed-width card: a direction icon, the file name and a cancel
 * button on top, then a thin progress bar and a status line. setTransfer stores the new state, and
 * refresh rewrites every child from it. The two free functions give the fraction and the status
 * text that refresh uses.
 */
#include "widgets/transfer_progress_widget.h"

#include "ui/ts_icon_view.h"
#include "ui/ts_icons.h"
#include "ui/ts_label.h"
#include "ui/ts_palette.h"
#include "ui/ts_style.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tessivo {

double transferFraction(const TransferProgress& transfer)
{
    // An unknown size (0 or negative) reads as no progress, which also avoids dividing by zero.
    if (transfer.totalBytes < 1) {
        return 0;
    }
    // Clamped so that a count past the total still shows 100%. For example, 512 of 2048 gives
    // 0.25.
    return std::clamp(double(transfer.transferredBytes) / double(transfer.totalBytes), 0.0, 1.0);
}

QString transferStatusLine(const TransferProgress& transfer)
{
    // 0.25 rounds to 25 and is shown as the state label, a bullet, then "25%".
    const auto percent = std::lround(transferFraction(transfer) * 100);
    return transferStateLabel(transfer.state) + u" • "_s + QString::number(percent) + u'%';
}

TransferProgressWidget::TransferProgressWidget(const TransferProgress& transfer,
                                               std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent), m_transfer(transfer), m_onCancel(std::move(onCancel))
{
    setObjectName(u"transferProgress"_s);
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 8, 10);
    column->setSpacing(6);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_icon = new TsIconView(TsIcon::upload, 18, TsColorRef(&TsPalette::brand), this);
    row->addWidget(m_icon);
    // File names come from outside: TsLabel shows them as plain text.
    m_name = new TsLabel(QString(), TsTextRole::labelLarge, this);
    m_name->setObjectName(u"transferName"_s);
    row->addWidget(m_name, 1);
    m_cancel = new QPushButton(TsIcons::icon(TsIcon::close), QString(), this);
    m_cancel->setObjectName(u"transferCancel"_s);
    m_cancel->setToolTip(u"取消"_s);
    m_cancel->setAccessibleName(u"取消"_s);
    m_cancel->setFixedSize(24, 24);
    m_cancel->setIconSize(QSize(16, 16));
    m_cancel->setCursor(Qt::PointingHandCursor);
    TsStyle::setButtonKind(m_cancel, TsButtonKind::text);
    // Checked first, because onCancel may be empty.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_onCancel) {
            m_onCancel();
        }
    });
    row->addWidget(m_cancel);
    column->addLayout(row);

    m_bar = new QProgressBar(this);
    // The range 0 to 1000 gives the bar tenths of a percent, so a fraction of 0.25 sets the value
    // to 250.
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(6);
    column->addWidget(m_bar);

    m_status = new TsLabel(QString(), TsTextRole::bodySmall, this);
    m_status->setObjectName(u"transferStatus"_s);
    m_status->setColor(&TsPalette::textSecondary);
    column->addWidget(m_status);
    // Fills the children from the transfer given at construction.
    refresh();
}

void TransferProgressWidget::setTransfer(const TransferProgress& transfer)
{
    m_transfer = transfer;
    refresh();
}

void TransferProgressWidget::setFailureReason(const std::optional<QString>& reason)
{
    // An empty optional clears the tooltip.
    setToolTip(reason.value_or(QString()));
}

void TransferProgressWidget::refresh()
{
    m_icon->setIcon(m_transfer.isUpload ? TsIcon::upload : TsIcon::download);
    m_name->setText(m_transfer.fileName);
    // Cancel is offered only while the transfer is in the transferring state.
    m_cancel->setVisible(m_transfer.state == TransferState::transferring);
    const double fraction = transferFraction(m_transfer);
    m_bar->setValue(int(std::lround(fraction * 1000)));
    const QString line = transferStatusLine(m_transfer);
    m_status->setText(line);
    // The bar shows no text, so its accessible name carries the file name and the status line.
    m_bar->setAccessibleName(m_transfer.fileName + u' ' + line);
    setAccessibleName(m_transfer.fileName);
}

void TransferProgressWidget::paintEvent(QPaintEvent*)
{
    const TsPalette p = TsPalette::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(p.border, 1));
    painter.setBrush(p.card);
    // Inset by half a pixel so the 1 px border falls on whole pixels.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

} // namespace tessivo
