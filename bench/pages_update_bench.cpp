// What one holder notification costs the home page with 30 devices: the
// page re-reads the directory and updates its cards in place. Measured on
// the UI loop from the notification to the loop being idle again (layout and
// repaint included), once with nothing changed and once with one device
// renamed, beside a floor taken in the same rounds: painting the visible
// cards once. Nothing is asserted; the run checks the work was done.
#include "providers/address_book_provider.h"
#include "providers/holder_context.h"
#include "screens/my_devices_screen.h"
#include "ui/app_theme.h"
#include "ui/ts_label.h"

#include "support/fake_clock.h"
#include "support/fake_preferences.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;
using namespace tessivo;
using namespace tessivo::test;

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double msSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

/// Runs what a notification queued: the coalesced update, layouts, paints.
void drain()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

QList<QWidget*> cards(QWidget* root)
{
    QList<QWidget*> found;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if ((w->objectName() == u"deviceGridCard"_s || w->objectName() == u"deviceListCard"_s) &&
            w->isVisible()) {
            found << w;
        }
    }
    return found;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    AppTheme::lightTheme().applyTo(app);
    FakePreferences prefs;
    FakeClock clock;
    AddressBookProvider book(prefs, clock);
    HolderContext context;
    context.installBorrowed<AddressBookProvider>(&book);
    constexpr int kDevices = 30;
    for (int i = 0; i < kDevices; ++i) {
        QCoro::waitFor(book.addEntry(u"设备 %1"_s.arg(i), QString::number(600000000 + i),
                                     std::nullopt));
        clock.advance(1000);
    }
    QFile load(u"/proc/loadavg"_s);
    if (load.open(QIODevice::ReadOnly)) {
        std::printf("load average: %s", load.readAll().constData());
    }
    for (const int width : {1180, 420}) {
        QWidget window;
        context.attachTo(&window);
        window.resize(width, 860);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* screen = new MyDevicesScreen(u"全部"_s, &window, &clock);
        layout->addWidget(screen);
        window.show();
        drain();
        const QList<QWidget*> before = cards(screen);
        if (before.size() != kDevices) {
            std::printf("expected %d cards, saw %lld\n", kDevices, qsizetype(before.size()));
            return 1;
        }
        std::vector<double> floor;
        std::vector<double> unchanged;
        std::vector<double> changed;
        QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
        bool renamed = false;
        for (int round = 0; round < 60; ++round) {
            QElapsedTimer timer;
            timer.start();
            window.render(&image);
            floor.push_back(msSince(timer));

            timer.start();
            Q_EMIT book.changed();
            drain();
            unchanged.push_back(msSince(timer));

            // The holder's own work (the stored text) runs before the clock starts.
            renamed = !renamed;
            QCoro::Task<> rename = book.updateEntry(
                u"600000007"_s, std::nullopt,
                {.alias = renamed ? u"设备 7 · 书房"_s : u"设备 7"_s});
            timer.start();
            drain();
            changed.push_back(msSince(timer));
            QCoro::waitFor(std::move(rename));
        }
        const QList<QWidget*> after = cards(screen);
        bool same = after.size() == before.size();
        for (QWidget* card : before) {
            same = same && after.contains(card);
        }
        bool shown = false;
        for (TsLabel* name : screen->findChildren<TsLabel*>(u"deviceCardName"_s)) {
            shown = shown || name->text() == (renamed ? u"设备 7 · 书房"_s : u"设备 7"_s);
        }
        const double paint = median(floor);
        std::printf("width %d, %d cards (%s): floor paint %.3f ms | unchanged %.3f ms (%.2fx) | "
                    "one changed %.3f ms (%.2fx) | same cards kept: %s, rename shown: %s\n",
                    width, kDevices, width >= 1000 ? "grid" : "list", paint, median(unchanged),
                    median(unchanged) / paint, median(changed), median(changed) / paint,
                    same ? "yes" : "NO", shown ? "yes" : "NO");
        if (!same || !shown) {
            return 1;
        }
    }
    return 0;
}
