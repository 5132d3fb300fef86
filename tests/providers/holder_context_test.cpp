/*
 * Tests that HolderContext makes lazy holders only when first read and tears holders down in
 * reverse install order, whatever order they were made in. They also check that a widget finds the
 * context attached to its window through its parent chain, and that watch() ties a change callback
 * to a receiver's lifetime. The three holder types differ only in the tag they log. Their
 * constructors and destructors append to the shared g_events list, so the order in which they are
 * made and dropped can be compared.
 */
#include "providers/holder_context.h"
#include "support/fake_navigator.h"

#include <QWidget>
#include <gtest/gtest.h>

namespace tessivo {
using namespace Qt::StringLiterals;
namespace {

// Every HolderA, HolderB or HolderC in any test appends here, so a test that checks it clears it
// first.
QStringList g_events;

class HolderA : public QObject {
    Q_OBJECT
public:
    HolderA() { g_events << QStringLiteral("make A"); }
    ~HolderA() override { g_events << QStringLiteral("drop A"); }
Q_SIGNALS:
    void changed();
};

class HolderB : public QObject {
    Q_OBJECT
public:
    HolderB() { g_events << QStringLiteral("make B"); }
    ~HolderB() override { g_events << QStringLiteral("drop B"); }
Q_SIGNALS:
    void changed();
};

class HolderC : public QObject {
    Q_OBJECT
public:
    HolderC() { g_events << QStringLiteral("make C"); }
    ~HolderC() override { g_events << QStringLiteral("drop C"); }
Q_SIGNALS:
    void changed();
};

TEST(HolderContext, LazyHoldersAreMadeOnFirstReadAndDroppedInReverseInstallOrder)
{
    g_events.clear();
    {
        HolderContext context;
        // Install order is A (lazy), B (eager), C (lazy). B exists from its install, which is why
        // "make B" comes first, then C and A in the order of their first read.
        context.installLazy<HolderA>([] { return std::make_unique<HolderA>(); });
        context.install(std::make_unique<HolderB>());
        context.installLazy<HolderC>([] { return std::make_unique<HolderC>(); });
        EXPECT_FALSE(context.created<HolderA>());
        EXPECT_TRUE(context.created<HolderB>());

        HolderC* c = context.read<HolderC>();
        HolderA* a = context.read<HolderA>();
        // A second read returns the same object and logs nothing more.
        EXPECT_EQ(context.read<HolderA>(), a);
        EXPECT_EQ(context.read<HolderC>(), c);
        EXPECT_EQ(g_events, (QStringList{u"make B"_s, u"make C"_s, u"make A"_s}));
        g_events.clear();

        QStringList before;
        // The callback sees C, B, A: reverse install order, even though C and A were made in the
        // order C, A.
        context.teardown([&](std::type_index type) {
            before << QString::fromLatin1(type == typeid(HolderA)   ? "A"
                                          : type == typeid(HolderB) ? "B"
                                                                    : "C");
        });
        EXPECT_EQ(before, (QStringList{u"C"_s, u"B"_s, u"A"_s}));
    }
    EXPECT_EQ(g_events, (QStringList{u"drop C"_s, u"drop B"_s, u"drop A"_s}));
}

// `borrowed` lives on the stack and must outlive `context`, and its declaration order here ensures
// that.
TEST(HolderContext, ViewsFindTheContextOfTheirWindowAndWatchChanges)
{
    HolderContext context;
    test::FakeNavigator navigator;
    context.setNavigator(&navigator);
    HolderA borrowed;
    context.installBorrowed(&borrowed);

    QWidget window;
    auto* child = new QWidget(new QWidget(&window));
    QWidget stranger;
    EXPECT_EQ(HolderContext::of(child), nullptr);
    context.attachTo(&window);
    // of() climbs from `child` through its parent to `window`, so two levels of nesting still
    // reach the context.
    EXPECT_EQ(HolderContext::of(child), &context);
    EXPECT_EQ(HolderContext::of(&stranger), nullptr);
    EXPECT_EQ(HolderContext::of(child)->navigator(), &navigator);
    // Reading a type that was never installed yields null rather than failing.
    EXPECT_EQ(context.read<HolderB>(), nullptr);

    int seen = 0;
    {
        QObject receiver;
        EXPECT_EQ(context.watch<HolderA>(&receiver, [&] { ++seen; }), &borrowed);
        Q_EMIT borrowed.changed();
    }
    // `receiver` has been destroyed by now, so this emit reaches no callback and `seen` stays 1.
    Q_EMIT borrowed.changed();
    EXPECT_EQ(seen, 1);
}

TEST(FakeNavigator, KeepsAStackOfPushedLocations)
{
    test::FakeNavigator navigator;
    navigator.push(u"/device/a"_s);
    EXPECT_TRUE(navigator.canPop());
    EXPECT_EQ(navigator.location(), u"/device/a"_s);
    navigator.go(u"/wake"_s);
    // go() replaces the stack, so after it nothing can be popped.
    EXPECT_FALSE(navigator.canPop());
    navigator.pop();
    EXPECT_EQ(navigator.calls(), (QStringList{u"push /device/a"_s, u"go /wake"_s, u"pop"_s}));
}

} // namespace
} // namespace tessivo

#include "holder_context_test.moc"
