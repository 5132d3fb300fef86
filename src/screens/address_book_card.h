#pragma once

#include "models/address_book_entry.h"
#include "ui/ts_card.h"
#include "ui/ts_icons.h"

#include <functional>

class QHBoxLayout;

namespace tessivo {

class TsLabel;

/// The platform icon in a square brand-tinted box.
class AddressBookPlatformBox final : public QWidget {
    Q_OBJECT
public:
    AddressBookPlatformBox(TsIcon icon, QWidget* parent = nullptr);
    void setIcon(TsIcon icon);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TsIcon m_icon;
};

/// One saved device of the favourites page: platform, name, id and group
/// tags, the last connection and the "更多" menu. Updated in place.
class AddressBookCard final : public TsCard {
    Q_OBJECT
public:
    struct Handlers {
        std::function<void(const AddressBookEntry&)> connect;
        std::function<void(const AddressBookEntry&)> edit;
        std::function<void(const AddressBookEntry&)> remove;
    };
    /// `lastConnect` is the shown time text, empty for none.
    AddressBookCard(const AddressBookEntry& entry, const QString& lastConnect, Handlers handlers,
                    QWidget* parent = nullptr);
    void setEntry(const AddressBookEntry& entry, const QString& lastConnect);
    const AddressBookEntry& entry() const noexcept { return m_entry; }

private:
    void display(const AddressBookEntry& entry, const QString& lastConnect);

    AddressBookEntry m_entry;
    Handlers m_handlers;
    AddressBookPlatformBox* m_platform;
    QHBoxLayout* m_first;
    TsLabel* m_name;
    QWidget* m_id = nullptr;
    QWidget* m_group;
    TsLabel* m_last;
};

} // namespace tessivo
