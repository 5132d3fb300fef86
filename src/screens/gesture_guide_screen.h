#pragma once

#include "ui/ts_icons.h"

#include <QString>
#include <QWidget>

#include <array>

namespace tessivo {

class TsCard;

/// One gesture the viewer explains.
struct GestureGuideEntry {
    QString title;
    QString desc;
    TsIcon icon;
};

/// The six gestures in the order shown.
const std::array<GestureGuideEntry, 6>& gestureGuideEntries();

/// The page at "/gesture-guide": a fixed list of cards explaining the
/// viewer's gestures.
class GestureGuideScreen : public QWidget {
    Q_OBJECT
public:
    explicit GestureGuideScreen(QWidget* parent = nullptr);

    /// The cards in the order shown.
    QList<TsCard*> cards() const { return m_cards; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<TsCard*> m_cards;
};

} // namespace tessivo
