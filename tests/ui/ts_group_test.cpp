// A group's dividers sit between the rows it shows, however the rows came
// and went after it was made.
#include "ui/ts_group.h"

#include "ui/app_theme.h"
#include "ui/ts_palette.h"

#include <QApplication>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

// Fixed 40 px rows with object names, so steps can find them and checks can list them by name.
QWidget* plainRow(const QString& name)
{
    auto* row = new QWidget;
    row->setObjectName(name);
    row->setFixedHeight(40);
    return row;
}

// isHidden is true only for a row hidden itself, so a row counts as shown even if the window is
// not yet visible.
QStringList shownNames(const TsGroup& group)
{
    QStringList names;
    for (QWidget* row : group.rows()) {
        if (!row->isHidden()) {
            names << row->objectName();
        }
    }
    return names;
}

TEST(TsGroup, DividersFollowRowsAddedRemovedMovedAndHidden)
{
    QWidget window;
    AppTheme::lightTheme().applyTo(&window);
    auto* layout = new QVBoxLayout(&window);
    auto* group = new TsGroup({plainRow(u"a"_s), plainRow(u"b"_s), plainRow(u"c"_s)});
    layout->addWidget(group);
    layout->addStretch(1);
    window.resize(400, 400);
    window.show();

    struct Step {
        const char* name;
        std::function<void()> apply;
        QStringList shown;
    };
    QWidget* moved = nullptr;
    // Steps run in order and build on each other. Each one changes the rows through the group or
    // its row layout, then lists the shown names top to bottom.
    const Step steps[] = {
        {"as made", [] {}, {u"a"_s, u"b"_s, u"c"_s}},
        {"a row added on top", [&] { group->insertRow(0, plainRow(u"top"_s)); },
         {u"top"_s, u"a"_s, u"b"_s, u"c"_s}},
        {"a middle row removed",
         [&] {
             QWidget* b = group->findChild<QWidget*>(u"b"_s);
             // Removing straight from the row layout skips the group's own methods, so the
             // dividers are tested against layout changes alone.
             group->rowLayout()->removeWidget(b);
             delete b;
         },
         {u"top"_s, u"a"_s, u"c"_s}},
        {"the last row moved first",
         [&] {
             moved = group->findChild<QWidget*>(u"c"_s);
             group->rowLayout()->removeWidget(moved);
             // The same widget goes back in at index 0, after being taken out of the layout.
             group->insertRow(0, moved);
         },
         {u"c"_s, u"top"_s, u"a"_s}},
        {"a middle row hidden", [&] { group->findChild<QWidget*>(u"top"_s)->hide(); },
         {u"c"_s, u"a"_s}},
        {"a row added at the end", [&] { group->insertRow(-1, plainRow(u"end"_s)); },
         {u"c"_s, u"a"_s, u"end"_s}},
    };
    // The divider colour taken from the group's palette is used to classify pixels in the grab.
    const QColor divider = TsPalette::of(group).divider;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.apply();
        // A nested layout asks its parent to follow one turn later.
        for (int turn = 0; turn < 3; ++turn) {
            QApplication::processEvents();
        }
        ASSERT_EQ(shownNames(*group), step.shown);

        QList<QWidget*> shown;
        for (QWidget* row : group->rows()) {
            if (!row->isHidden()) {
                shown << row;
            }
        }
        const QList<QRect> lines = group->dividerLines();
        // One divider for each pair of adjacent shown rows; a hidden row gets none.
        ASSERT_EQ(lines.size(), shown.size() - 1);
        const QImage image = group->grab().toImage();
        for (int i = 0; i + 1 < shown.size(); ++i) {
            const QRect above = shown[i]->geometry();
            const QRect below = shown[i + 1]->geometry();
            // One line in the one-pixel gap: it touches neither row.
            EXPECT_EQ(lines[i].top(), above.bottom() + 1);
            EXPECT_EQ(below.top(), lines[i].top() + 1);
            EXPECT_EQ(lines[i].left(), TsGroup::dividerIndent);
            // x = 100 lies past the indent, so the line must be drawn there in the divider colour.
            const QPoint onLine = group->child()->mapTo(group, QPoint(100, lines[i].top()));
            EXPECT_EQ(image.pixelColor(onLine).rgb(), divider.rgb()) << "drawn at " << i;
            // x = 20 lies before the indent, so that pixel must not be divider-coloured.
            const QPoint underBadge = group->child()->mapTo(group, QPoint(20, lines[i].top()));
            EXPECT_NE(image.pixelColor(underBadge).rgb(), divider.rgb()) << "indented at " << i;
        }
        // Nothing drawn in the former gaps: the rows' middles are clear.
        for (QWidget* row : shown) {
            // The vertical middle of each shown row must be clear of divider colour, wherever gaps
            // used to be.
            const QPoint middle = row->mapTo(group, QPoint(100, row->height() / 2));
            EXPECT_NE(image.pixelColor(middle).rgb(), divider.rgb()) << row->objectName().toStdString();
        }
    }
}

} // namespace
} // namespace tessivo::test
