#pragma once

#include "models/address_book_entry.h"
#include "ui/ts_color_ref.h"
#include "ui/ts_icons.h"
#include "screens/address_book_card.h"
#include "screens/address_book_forms.h"
#include "screens/address_book_rules.h"
#include "utils/coalesced_call.h"
#include "widgets/bottom_sheet.h"
#include "widgets/keyed_widgets.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QLineEdit;
class QVBoxLayout;

namespace tessivo {

class AddressBookProvider;
class Clock;
class ConnectionProvider;
class SessionProvider;
class SettingsProvider;

/// The page at "/saved": the saved devices with search and group chips,
/// adding, editing, deleting, and connecting with an access code.
class AddressBookScreen : public QWidget {
    Q_OBJECT
public:
    explicit AddressBookScreen(QWidget* parent = nullptr, const Clock* clock = nullptr);
    ~AddressBookScreen() override;

    static inline const TsColorRef kGroupColor{QColor(0x7C, 0x3A, 0xED), QColor(0xA7, 0x8B, 0xFA)};
    static inline const QString& kNewGroupValue = addressBookNewGroupValue;

    QLineEdit* searchField() const { return m_search; }
    /// The sheet open now, or nullptr.
    BottomSheet* openSheet() const { return m_sheet; }

    void showAddSheet();
    void quickConnect(const AddressBookEntry& entry);

protected:
    bool event(QEvent* event) override;

private:
    void bind();
    /// Brings the page to the book; kept cards and chips are updated in place.
    void rebuild();
    QWidget* buildChips();
    void updateChips(QWidget* chips);
    QWidget* buildList();
    AddressBookCard::Handlers cardHandlers();
    QWidget* buildEmpty();
    void showPasswordSheet(const AddressBookEntry& entry, bool direct);
    void showEditSheet(const AddressBookEntry& entry);
    BottomSheet* openSheetWith(QWidget* content);
    void showSnack(const QString& text);
    std::optional<QString> currentScope() const;
    QCoro::Task<> connectEntry(AddressBookEntry entry, QString code, bool direct);

    const Clock& m_clock;
    QPointer<AddressBookProvider> m_book;
    QPointer<SettingsProvider> m_settings;
    QPointer<ConnectionProvider> m_connections;
    QPointer<SessionProvider> m_session;
    QPointer<BottomSheet> m_sheet;
    bool m_bound = false;
    CoalescedCall m_rebuild{this, [this] { rebuild(); }};
    QLineEdit* m_search;
    QVBoxLayout* m_body;
    /// The chips, then the list or the empty view, after the search field.
    std::unique_ptr<KeyedWidgets> m_items;
    /// Those of the chip row and of the list while they are shown.
    std::unique_ptr<KeyedWidgets> m_chipItems;
    std::unique_ptr<KeyedWidgets> m_cards;
};

} // namespace tessivo
