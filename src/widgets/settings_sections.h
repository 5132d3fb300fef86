#pragma once

#include "models/trusted_peer.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QScrollArea;
class QHBoxLayout;
class QVBoxLayout;

namespace tessivo {

class TsLabel;
class TsSegmentedButton;

/// The section ids in the switcher's order.
const QStringList& settingsSectionIds();
/// The segment of `id`; an unknown id is the general section's.
int settingsSectionIndex(const QString& id);
/// The id shown for `id`: unknown ids show the general section.
QString settingsShownSection(const QString& id);
/// The shown section after the route gave `newRoute` (it gave `oldRoute`
/// before): only a changed route section replaces the shown one.
QString settingsSectionAfterRoute(const QString& shown, const QString& oldRoute,
                                  const QString& newRoute);
/// System text, " · " and the last use as local time to the minute.
QString trustedPeerSubtitle(const TrustedPeer& peer);
/// The version row: "1.2.3 (45)", the version alone without a build number,
/// or the unavailable text.
QString settingsVersionText(const std::optional<QString>& version,
                            std::optional<qint64> buildNumber);

/// The settings page frame: a header (back button off the desktop, the
/// title, the section switcher) above the scrolling body, both at most 920
/// wide.
class SettingsSections : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxWidth = 920;

    SettingsSections(const QString& selected, bool showBack, QWidget* parent = nullptr);

    void setSelected(const QString& id);
    /// Puts `body` in the scrolling area; the previous body is deleted later.
    void setBody(QWidget* body);
    QWidget* body() const { return m_body; }
    TsSegmentedButton* switcher() const { return m_switcher; }
    QAbstractButton* backButton() const { return m_back; }
    QScrollArea* scrollArea() const { return m_scroll; }

Q_SIGNALS:
    void selectRequested(const QString& id);
    void backRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    /// The page padding of the window's width, as every other page has it.
    void updateLayout();

    TsSegmentedButton* m_switcher;
    TsLabel* m_title = nullptr;
    QHBoxLayout* m_headerRow = nullptr;
    QHBoxLayout* m_bodyRow = nullptr;
    QAbstractButton* m_back = nullptr;
    QScrollArea* m_scroll;
    QVBoxLayout* m_bodyColumn;
    QWidget* m_body = nullptr;
};

} // namespace tessivo
