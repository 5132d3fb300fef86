#pragma once
// Finding what a person sees on the settings page: a tile by its title,
// the dialog that is open, a dialog's button by its text.
#include "ui/ts_dialog.h"
#include "ui/ts_label.h"
#include "ui/ts_tile.h"

#include "support/viewer_rig.h"

#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

namespace tessivo::test {

template <typename T = TsTile> T* visibleTile(const QWidget* page, const QString& title)
{
    settle();
    for (TsTile* t : page->findChildren<TsTile*>()) {
        if (t->isVisibleTo(page) && t->titleLabel()->text() == title) {
            return t;
        }
    }
    return nullptr;
}

inline TsDialog* openDialogOf(const QWidget* page)
{
    settle();
    for (TsDialog* d : page->findChildren<TsDialog*>()) {
        if (d->isVisible()) {
            return d;
        }
    }
    return nullptr;
}

inline void pressButton(QDialog* dialog, const QString& text)
{
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
        if (b->text() == text) {
            b->click();
            settle();
            return;
        }
    }
    ADD_FAILURE() << "no button " << text.toStdString();
}

} // namespace tessivo::test
