#pragma once

#include "models/trusted_peer.h"
#include "ui/ts_icons.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <memory>

namespace tessivo {

class KeyedWidgets;
class TsLabel;
struct TsPalette;

/// One peer of a trust list: its icon, host name, system and last use, and
/// the delete button.
class SettingsTrustedRow : public QWidget {
    Q_OBJECT
public:
    SettingsTrustedRow(TsIcon icon, QColor TsPalette::*tint, std::function<void()> remove,
                       QWidget* parent = nullptr);
    void setPeer(const TrustedPeer& peer);

private:
    TsLabel* m_name;
    TsLabel* m_subtitle;
};

/// The texts and icons that tell the two trust lists apart.
struct SettingsTrustedTexts {
    QString clearTitle;
    QString clearSubtitle;
    TsIcon emptyIcon;
    QString emptyTitle;
    QString emptyHint;
    TsIcon rowIcon;
    QColor TsPalette::*rowTint;
};

/// A trust list's card: a row per peer, kept by device id, and the red row
/// that clears them all; or the empty card.
class SettingsTrustedList : public QWidget {
    Q_OBJECT
public:
    SettingsTrustedList(SettingsTrustedTexts texts, std::function<void(const QString&)> remove,
                        std::function<void()> clear, QWidget* parent = nullptr);
    ~SettingsTrustedList() override;

    void setPeers(const QList<TrustedPeer>& peers);

private:
    QWidget* makeGroup();

    SettingsTrustedTexts m_texts;
    std::function<void(const QString&)> m_remove;
    std::function<void()> m_clear;
    std::unique_ptr<KeyedWidgets> m_cards;
    std::unique_ptr<KeyedWidgets> m_rows;
};

} // namespace tessivo
