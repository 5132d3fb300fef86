/*
 * Shared builders for the add, edit and access-code sheets of the address book page, plus the
 * dialog that asks for a new group name. Each builder parents its widgets to the given parent, and
 * the field builder also adds them to the given column. askAddressBookGroup returns at once and
 * reports the name later through its callback.
 */
#include "screens/address_book_forms.h"

#include "ui/ts_dialog.h"
#include "ui/ts_label.h"
#include "ui/ts_style.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo {

/// A labelled text field with a leading icon; the label is its accessible name.
QLineEdit* addressBookField(QVBoxLayout* column, const QString& label, const QString& hint, TsIcon icon,
                    QWidget* parent)
{
    auto* title = new TsLabel(label, TsTextRole::labelLarge, parent);
    column->addWidget(title);
    auto* field = new QLineEdit(parent);
    // The label is also the object name, so the field can be found by its label.
    field->setObjectName(label);
    field->setPlaceholderText(hint);
    field->setAccessibleName(label);
    // The icon is added as a leading action that is not connected to anything.
    field->addAction(TsIcons::icon(icon), QLineEdit::LeadingPosition);
    column->addWidget(field);
    column->addSpacing(8);
    return field;
}

QComboBox* addressBookGroupBox(const QStringList& groups, const QString& selected, bool withNew,
                    QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(u"groupBox"_s);
    box->setAccessibleName(u"分组"_s);
    for (const QString& group : groups) {
        // Each item's data is its group name. Selection and reading go by data, not by index.
        box->addItem(group, group);
    }
    if (withNew) {
        box->addItem(u"+ 新建分组"_s, addressBookNewGroupValue);
    }
    // findData returns -1 for a group not in the list, and max turns that into the first item. So
    // groups {"A","B"} with "C" selected start on "A".
    box->setCurrentIndex(std::max(0, box->findData(selected)));
    return box;
}

/// The main button of a sheet, over its full width.
QPushButton* addressBookSheetButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setAccessibleName(text);
    button->setMinimumHeight(44);
    TsStyle::setButtonKind(button, TsButtonKind::filled);
    return button;
}

QWidget* addressBookSheetContent(QVBoxLayout** column)
{
    // Has no parent. The caller hands it to a sheet, which takes ownership.
    auto* content = new QWidget;
    *column = new QVBoxLayout(content);
    (*column)->setContentsMargins(24, 8, 24, 24);
    (*column)->setSpacing(4);
    return content;
}

TsLabel* addressBookSheetTitle(const QString& text, QWidget* parent)
{
    auto* title = new TsLabel(text, TsTextRole::titleMedium, parent);
    title->setObjectName(u"sheetTitle"_s);
    title->setFontOverride(0, 700);
    return title;
}

/// Asks for a new group's name; calls `done` with the trimmed name, or
/// nothing when cancelled.
void askAddressBookGroup(QWidget* parent, std::function<void(std::optional<QString>)> done)
{
    // Parented to the window so it stays on top. WA_DeleteOnClose frees it, together with the
    // field, after it closes.
    auto* dialog = new TsDialog(u"新建分组"_s, std::nullopt, parent->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* field = new QLineEdit(dialog);
    field->setObjectName(u"newGroupName"_s);
    field->setPlaceholderText(u"分组名称"_s);
    field->setAccessibleName(u"分组名称"_s);
    dialog->setContent(field);
    dialog->addButton(u"取消"_s, TsButtonKind::text, QDialog::Rejected);
    dialog->addButton(u"确定"_s, TsButtonKind::filled, QDialog::Accepted);
    QObject::connect(dialog, &QDialog::finished, dialog, [field, done](int result) {
        // An accepted dialog with a blank field still passes an empty string, so callers must
        // check for it.
        done(result == QDialog::Accepted ? std::optional<QString>(field->text().trimmed())
                                         : std::nullopt);
    });
    // open() does not block, so focus is set while the dialog is already showing.
    dialog->open();
    field->setFocus();
}

} // namespace tessivo
