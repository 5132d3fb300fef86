#pragma once

#include "ui/ts_icons.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QComboBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace tessivo {

class TsLabel;

/// The group choice that asks for a new group instead.
inline const QString addressBookNewGroupValue = QStringLiteral("__new__");

/// The pieces of the page's add, edit and access-code sheets.
/// A labelled text field with a leading icon; the label is its accessible name.
QLineEdit* addressBookField(QVBoxLayout* column, const QString& label, const QString& hint,
                            TsIcon icon, QWidget* parent);
/// The groups to choose from, `selected` chosen, and "+ 新建分组" with `withNew`.
QComboBox* addressBookGroupBox(const QStringList& groups, const QString& selected, bool withNew,
                               QWidget* parent);
/// The main button of a sheet, over its full width.
QPushButton* addressBookSheetButton(const QString& text, QWidget* parent);
/// A sheet's body; `column` receives its layout.
QWidget* addressBookSheetContent(QVBoxLayout** column);
TsLabel* addressBookSheetTitle(const QString& text, QWidget* parent);
/// Asks for a new group's name; calls `done` with the trimmed name, or
/// nothing when cancelled.
void askAddressBookGroup(QWidget* parent, std::function<void(std::optional<QString>)> done);

} // namespace tessivo
