#pragma once

#include "models/transfer_progress.h"

#include <QWidget>

#include <functional>
#include <optional>

class QProgressBar;
class QPushButton;

namespace tessivo {

class TsIconView;
class TsLabel;

/// Done ÷ total, 0 when the total is below 1, kept within 0..1.
double transferFraction(const TransferProgress& transfer);
/// The status line: the state's label, " • ", the rounded percent and "%".
QString transferStatusLine(const TransferProgress& transfer);

/// The card of one transfer (250 wide): direction icon, file name, a close
/// button while it is transferring, the bar and the status line.
class TransferProgressWidget : public QWidget {
    Q_OBJECT
public:
    TransferProgressWidget(const TransferProgress& transfer, std::function<void()> onCancel,
                           QWidget* parent = nullptr);

    void setTransfer(const TransferProgress& transfer);
    const TransferProgress& transfer() const { return m_transfer; }
    /// Why the transfer failed; shown as the card's tooltip.
    void setFailureReason(const std::optional<QString>& reason);

    static constexpr int kWidth = 250;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    TransferProgress m_transfer;
    std::function<void()> m_onCancel;
    TsIconView* m_icon;
    TsLabel* m_name;
    QPushButton* m_cancel;
    QProgressBar* m_bar;
    TsLabel* m_status;
};

} // namespace tessivo
