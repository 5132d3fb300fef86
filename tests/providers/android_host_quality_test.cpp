// The mobile host's capture quality as sequences of uploads.
#include "providers/adaptive_capture_quality.h"

#include <QList>

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;
using namespace tessivo;

namespace {

// One stretch of a scenario: that many uploads, one second apart, each taking uploadMs.
struct Phase {
    int uploads;
    qint64 uploadMs;
};

// viewer, when set, is a quality a viewer chose before the first upload, and its time counts as
// the last step.
struct Case {
    const char* name;
    std::optional<double> viewer;
    QList<Phase> phases;
    /// The qualities stepped to, in order.
    QList<double> steps;
};

} // namespace

TEST(AdaptiveCaptureQualityTest, StepsFollowTheUploadTimes)
{
    const QList<Case> cases = {
        {"slow from the start drops to 0.5 and stays", std::nullopt, {{40, 400}}, {0.5}},
        {"fast again returns to 0.75, no higher", std::nullopt, {{40, 400}, {40, 50}}, {0.5, 0.75}},
        {"fast at the initial ceiling stays", std::nullopt, {{40, 50}}, {}},
        {"between 120 and 350 ms nothing moves", std::nullopt, {{40, 120}, {40, 350}}, {}},
        {"a viewer's 1.0 survives fast uploads", 1.0, {{40, 50}}, {}},
        {"slow after 1.0 goes down in two steps", 1.0, {{40, 400}}, {0.75, 0.5}},
        {"fast then climbs to 0.9 and stops", 1.0, {{40, 400}, {60, 50}}, {0.75, 0.5, 0.75, 0.9}},
        {"a viewer's 0.6 caps the climb", 0.6, {{40, 400}, {40, 50}}, {0.5, 0.6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from a new quality object and the clock at 100 000 ms. The rows show
        // that the initial quality is 0.75.
        AdaptiveCaptureQuality quality;
        qint64 now = 100'000;
        std::optional<qint64> lastStepAt;
        if (c.viewer) {
            quality.viewerChose(*c.viewer, now);
            lastStepAt = now;
        }
        QList<double> steps;
        for (const Phase& phase : c.phases) {
            for (int i = 0; i < phase.uploads; ++i) {
                now += 1'000;
                const double before = quality.quality();
                // A change must report from and to matching the quality around the call, clear the
                // average, and come at least 8 000 ms after the previous step.
                const auto change = quality.noteUpload(phase.uploadMs, now);
                if (!change) {
                    EXPECT_EQ(quality.quality(), before);
                    continue;
                }
                EXPECT_EQ(change->from, before);
                EXPECT_EQ(change->to, quality.quality());
                EXPECT_FALSE(quality.averageMs()) << "a step starts a new average";
                if (lastStepAt) {
                    EXPECT_GE(now - *lastStepAt, 8'000);
                }
                lastStepAt = now;
                steps << change->to;
            }
        }
        EXPECT_EQ(steps, c.steps);
    }
}

TEST(AdaptiveCaptureQualityTest, AverageSmoothsAndKeepsGrowingBetweenSteps)
{
    AdaptiveCaptureQuality quality;
    // With no earlier step, the first slow upload steps down at once. The average then restarts:
    // 100, then 0.7 × 100 + 0.3 × 200 = 130.
    ASSERT_TRUE(quality.noteUpload(400, 0)); // 0.75 → 0.5 at once
    EXPECT_FALSE(quality.noteUpload(100, 1'000));
    EXPECT_EQ(quality.averageMs(), 100.0);
    EXPECT_FALSE(quality.noteUpload(200, 2'000));
    EXPECT_DOUBLE_EQ(*quality.averageMs(), 0.7 * 100 + 0.3 * 200);

    // reset clears the average and the last step time but keeps the current quality of 0.5.
    quality.reset();
    EXPECT_FALSE(quality.averageMs());
    EXPECT_EQ(quality.quality(), 0.5) << "a reset keeps the quality";
    // Without the last step's time, a fast upload may step at once.
    const auto change = quality.noteUpload(50, 3'000);
    ASSERT_TRUE(change);
    EXPECT_EQ(change->to, 0.75);
}

TEST(AdaptiveCaptureQualityTest, DescribesAStepInWholeNumbers)
{
    // 400.6 ms rounds to 401 in the text, and the qualities print as whole percentages.
    const AdaptiveCaptureQuality::Change change{0.75, 0.5, 400.6};
    EXPECT_EQ(change.describe(), u"上行平均耗时 401ms，采集档位 75% → 50%"_s);
}
