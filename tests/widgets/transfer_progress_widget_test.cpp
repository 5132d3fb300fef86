// The transfer card in each state, and its screenshots.
#include "widgets/transfer_progress_widget.h"

#include "ui/app_theme.h"
#include "ui/ts_label.h"

#include <QApplication>
#include <QDir>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tessivo;

namespace {

// Builds transfer number 1. The file name mixes CJK text with tag-like markup, so the name check
// below compares the label against this exact string, markup included.
TransferProgress transfer(TransferState state, qint64 done, qint64 total, bool upload = true)
{
    TransferProgress t;
    t.id = 1;
    t.fileName = u"季度报告 <b>final</b>.pdf"_s;
    t.totalBytes = total;
    t.transferredBytes = done;
    t.isUpload = upload;
    t.state = state;
    return t;
}

TEST(TransferProgressWidget, EachStateShowsItsLinePercentAndCloseButton)
{
    AppTheme::lightTheme().applyTo(*qApp);
    // Each row gives a transfer, the status line it should show, the bar value, and whether the
    // close button is visible.
    const struct {
        TransferProgress t;
        QString line;
        int bar; ///< of 1000
        bool closeButton;
    } cases[] = {
        {transfer(TransferState::waiting, 0, 100), u"等待中 • 0%"_s, 0, false},
        {transfer(TransferState::transferring, 333, 1000), u"传输中 • 33%"_s, 333, true},
        {transfer(TransferState::transferring, 5, 1000), u"传输中 • 1%"_s, 5, true},
        {transfer(TransferState::completed, 1000, 1000), u"已完成 • 100%"_s, 1000, false},
        {transfer(TransferState::failed, 0, 1048576, false), u"失败 • 0%"_s, 0, false},
        {transfer(TransferState::cancelled, 600, 1000), u"已取消 • 60%"_s, 600, false},
        {transfer(TransferState::completed, 0, 0), u"已完成 • 0%"_s, 0, false},
        {transfer(TransferState::transferring, 9, 4), u"传输中 • 100%"_s, 1000, true},
    };
    // Rows of note: 5 of 1000 bytes is 0.5%, which shows as "1%" while the bar stays at 5; a total
    // of 0 shows 0%; 9 done of 4 is capped at 100% and a full bar of 1000.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        int cancels = 0;
        // The callback only counts calls, so the click below can prove that the close button
        // reaches it exactly once.
        TransferProgressWidget card(c.t, [&] { ++cancels; });
        card.show();
        // The card is expected to keep a fixed width of 250 in every state.
        EXPECT_EQ(card.width(), 250);
        EXPECT_EQ(card.findChild<TsLabel*>(u"transferStatus"_s)->text(), c.line);
        EXPECT_EQ(card.findChild<TsLabel*>(u"transferName"_s)->text(), c.t.fileName);
        EXPECT_EQ(card.findChild<QProgressBar*>()->value(), c.bar);
        auto* close = card.findChild<QPushButton*>(u"transferCancel"_s);
        EXPECT_EQ(close->isVisible(), c.closeButton);
        // The accessible name is checked even when the button is hidden, so it is set whatever the
        // state.
        EXPECT_EQ(close->accessibleName(), u"取消"_s);
        // The button is clicked only where it is visible. It shows only while the transfer is in
        // progress.
        if (c.closeButton) {
            QTest::mouseClick(close, Qt::LeftButton);
            EXPECT_EQ(cancels, 1);
        }
    }
}

TEST(TransferProgressWidget, FollowsItsTransferAndShowsTheFailureAsTooltip)
{
    // The card starts with an empty cancel callback. This test never presses cancel.
    TransferProgressWidget card(transfer(TransferState::transferring, 0, 10), {});
    card.show();
    // The new transfer replaces the old one on the live card: 4 of 10 bytes makes the "40%" below,
    // and the failed state hides the close button.
    card.setTransfer(transfer(TransferState::failed, 4, 10));
    card.setFailureReason(u"上传失败：服务端返回 500"_s);
    EXPECT_EQ(card.findChild<TsLabel*>(u"transferStatus"_s)->text(), u"失败 • 40%"_s);
    EXPECT_FALSE(card.findChild<QPushButton*>(u"transferCancel"_s)->isVisible());
    EXPECT_EQ(card.toolTip(), u"上传失败：服务端返回 500"_s);
}

TEST(TransferProgressWidget, Screenshots)
{
    const QString dir = QStringLiteral(TESSIVO_BINARY_DIR) + u"/screenshots"_s;
    ASSERT_TRUE(QDir().mkpath(dir));
    for (const auto& [name, theme] : {std::pair{u"light"_s, AppTheme::lightTheme()},
                                      std::pair{u"dark"_s, AppTheme::darkTheme()}}) {
        // The application always keeps the light theme here, and only the strip takes the theme of
        // this pass.
        AppTheme::lightTheme().applyTo(*qApp);
        QWidget strip;
        theme.applyTo(&strip);
        strip.setAutoFillBackground(true);
        auto* column = new QVBoxLayout(&strip);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(10);
        for (const TransferProgress& t :
             {transfer(TransferState::transferring, 420, 1000),
              transfer(TransferState::completed, 1000, 1000),
              transfer(TransferState::failed, 0, 1048576, false),
              transfer(TransferState::cancelled, 600, 1000)}) {
            column->addWidget(new TransferProgressWidget(t, [] {}, &strip));
        }
        strip.show();
        // Processing pending events lets the column lay out the four cards before the strip is
        // grabbed.
        QApplication::processEvents();
        EXPECT_TRUE(strip.grab().save(dir + u"/transfer_cards_%1.png"_s.arg(name)));
    }
}

} // namespace
