/*
 * Lays out a centred column: a 64-pixel brand tile with an icon, a wrapped title, and an optional
 * message and action, inside a body capped at 360 pixels wide. The stretches on either side centre
 * the body. When space is short, the body's stretch of 100 against 1 and 1 gives it nearly all the
 * room.
 */
#include "ui/ts_empty_state.h"

#include "ui/ts_label.h"

#include <QPainter>
#include <QVBoxLayout>

namespace tessivo {

namespace {

// The 64 by 64 brand tile with the icon at 30.
class IconTile : public QWidget {
public:
    IconTile(TsIcon icon, QWidget* parent) : QWidget(parent), m_icon(icon)
    {
        setFixedSize(64, 64);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const TsPalette p = TsPalette::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(p.brandSoft);
        // The 30-pixel icon placed at 17 is centred, since (64 - 30) / 2 = 17.
        painter.drawRoundedRect(QRectF(0, 0, 64, 64), 20, 20);
        TsIcons::paint(&painter, m_icon, QRect(17, 17, 30, 30), p.brand);
    }

private:
    TsIcon m_icon;
};

} // namespace

TsEmptyState::TsEmptyState(TsIcon icon, const QString& title, std::optional<QString> message,
                           QWidget* action, QWidget* parent)
    : QWidget(parent), m_title(new TsLabel(title, TsTextRole::titleMedium))
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(32, 32, 32, 32);
    auto* body = new QWidget(this);
    body->setMaximumWidth(360);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new IconTile(icon, body), 0, Qt::AlignHCenter);
    column->addSpacing(16);
    // The title is created without a parent in the initialiser list and moves into body here.
    m_title->setParent(body);
    m_title->setWordWrap(true);
    m_title->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_title);
    if (message) {
        m_message = new TsLabel(*message, TsTextRole::bodySmall, body);
        m_message->setWordWrap(true);
        m_message->setAlignment(Qt::AlignHCenter);
        column->addSpacing(6);
        column->addWidget(m_message);
    }
    if (action != nullptr) {
        column->addSpacing(20);
        // Adding the action to the layout reparents it to body, so the state then owns and deletes
        // it.
        column->addWidget(action, 0, Qt::AlignHCenter);
    }
    outer->addStretch(1);
    outer->addWidget(body, 100);
    outer->addStretch(1);
}

} // namespace tessivo
