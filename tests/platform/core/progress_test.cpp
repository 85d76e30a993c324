#include "platform/core/progress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "platform/base/exception.h"
#include "platform/base/status.h"
#include "platform/kernel/progress.h"

namespace {

bool kernelEstimateOnly() {
    int32_t flag = -1;
    EXPECT_EQ(cstd_progressGetThreadDoEstimateOnly(&flag), CSYS_STATUS_OK);
    return flag != 0;
}

// One step of an operation as the library writes it: in the estimation pass it reports its work
// and returns; in the real pass it computes (here: counts) and reports nothing. The kernel's
// view of the thread must agree with the block's.
struct Steps {
    int computed = 0;
    bool agreed = true;

    void step(double work, double weight = 1.0) {
        ccProgressTrackerBlock block(weight);
        agreed = agreed && block.estimateOnly() == kernelEstimateOnly();
        if (block.estimateOnly()) {
            block.reportWork(work);
            return;
        }
        ++computed;
    }
};

std::vector<double> runRecording(ccProgressSession& session, const std::function<void()>& op) {
    std::vector<double> fractions;
    session.run(op, [&](double f) { fractions.push_back(f); });
    return fractions;
}

TEST(Progress, EstimationPassThenRealPassReportsTheShareOfEachClosedBlock) {
    Steps s;
    const auto op = [&] {
        ccProgressTrackerBlock whole(1.0);
        s.step(1.0);
        s.step(3.0);
        s.step(4.0);
    };
    ccProgressSession session;
    EXPECT_EQ(session.estimate(op), 8.0);
    EXPECT_EQ(session.totalWork(), 8.0);
    EXPECT_EQ(s.computed, 0);
    EXPECT_FALSE(kernelEstimateOnly());

    EXPECT_EQ(runRecording(session, op), (std::vector<double>{0.0, 0.125, 0.5, 1.0}));
    EXPECT_EQ(s.computed, 3);
    EXPECT_TRUE(s.agreed);
    EXPECT_FALSE(kernelEstimateOnly());
}

// Weights multiply everything reported inside a block, nested blocks included.
TEST(Progress, NestedWeightsScaleTheWorkOfEverythingInside) {
    Steps s;
    const auto op = [&] {
        ccProgressTrackerBlock outer(2.0);
        s.step(1.0);  // 2
        {
            ccProgressTrackerBlock inner(0.5);
            s.step(4.0);  // 4
            s.step(2.0);  // 2
        }
        s.step(4.0, 0.25);  // 2
    };
    ccProgressSession session;
    EXPECT_EQ(session.estimate(op), 10.0);
    EXPECT_EQ(runRecording(session, op), (std::vector<double>{0.0, 0.2, 0.6, 0.8, 1.0}));
}

// A solver's per-iteration reports in the real pass, from a block the estimation pass never
// opened, advance its matched enclosing block only up to that block's estimate: more work than
// estimated never eats into a later block's share, and the fraction never passes 1.
TEST(Progress, RealWorkBeyondTheEstimateIsClampedToItsBlock) {
    const auto solve = [](int iterations) {
        ccProgressTrackerBlock block(1.0);
        if (block.estimateOnly()) {
            block.reportWork(10.0);
            return;
        }
        ccProgressTrackerBlock solverInternals(1.0);
        for (int i = 0; i < iterations; ++i) {
            cfProgressReportWork(1.0);
        }
    };
    const auto op = [&] {
        solve(15);
        solve(5);
    };
    ccProgressSession session;
    ASSERT_EQ(session.estimate(op), 20.0);
    const std::vector<double> fractions = runRecording(session, op);

    std::vector<double> expected;
    for (int i = 0; i <= 10; ++i) {
        expected.push_back(0.05 * i);
    }
    for (int i = 1; i <= 5; ++i) {
        expected.push_back(0.5 + 0.05 * i);
    }
    expected.push_back(1.0);
    ASSERT_EQ(fractions.size(), expected.size());
    for (size_t i = 0; i < fractions.size(); ++i) {
        EXPECT_NEAR(fractions[i], expected[i], 1e-12) << i;
        if (i > 0) {
            EXPECT_GT(fractions[i], fractions[i - 1]);
        }
    }
    EXPECT_EQ(fractions.back(), 1.0);
}

// A solver whose evaluation count is known only when it stops: its estimate is an expectation.
// Reports are credited in full up to three quarters of it, then approach it geometrically, so
// that a longer run keeps moving without eating into the next block's share; a shorter run's
// rest is credited as it closes. The reports come from a block the estimation pass never
// opened, as a solver's evaluations do, and the block's weight scales them.
TEST(Progress, AnExpectedEstimateKeepsALongerRunMovingAndCreditsAShorterOneAtItsEnd) {
    for (const int evaluations : {3, 20}) {
        const auto solve = [evaluations] {
            ccProgressTrackerBlock block(2.0, ccProgressEstimateKind::eExpected);
            if (block.estimateOnly()) {
                block.reportWork(4.0);
                return;
            }
            ccProgressTrackerBlock solverInternals(1.0);
            for (int i = 0; i < evaluations; ++i) {
                cfProgressReportWork(1.0);
            }
        };
        Steps s;
        const auto op = [&] {
            solve();
            s.step(8.0);
        };
        ccProgressSession session;
        ASSERT_EQ(session.estimate(op), 16.0);
        const std::vector<double> fractions = runRecording(session, op);

        std::vector<double> expected{0.0};
        for (int k = 1; k <= evaluations; ++k) {
            const double W = 2.0 * k;  // of the estimate 8, full credit up to 6
            expected.push_back((W <= 6.0 ? W : 6.0 + 2.0 * -std::expm1(-(W - 6.0) / 2.0)) / 16.0);
        }
        expected.insert(expected.end(), {0.5, 1.0});
        ASSERT_EQ(fractions.size(), expected.size()) << evaluations;
        for (size_t i = 0; i < fractions.size(); ++i) {
            EXPECT_NEAR(fractions[i], expected[i], 1e-12) << evaluations << " " << i;
        }
        EXPECT_LT(fractions[fractions.size() - 3], 0.5);
    }
}

// The observer sees every block the estimation pass saw open and close: its depth, its share of
// the estimate and the fraction at that moment; a block opened only in the real pass is not
// reported. An observer that throws is rethrown after the operation.
TEST(Progress, TheObserverSeesEachMatchedBlockWithItsDepthShareAndFraction) {
    Steps s;
    const auto op = [&] {
        {
            ccProgressTrackerBlock outer(1.0);
            s.step(1.0);
            if (!outer.estimateOnly()) {
                ccProgressTrackerBlock unmatched(1.0);
            }
            s.step(3.0);
        }
        s.step(4.0);
    };
    ccProgressSession session;
    session.estimate(op);
    using Event = ccProgressSession::BlockEvent;
    std::vector<Event> events;
    session.observeBlocks([&](const Event& e) { events.push_back(e); });
    session.run(op, {});
    const std::vector<Event> expected{
        {true, 1, 0.5, 0.0},     {true, 2, 0.125, 0.0},  {false, 2, 0.125, 0.125},
        {true, 2, 0.375, 0.125}, {false, 2, 0.375, 0.5}, {false, 1, 0.5, 0.5},
        {true, 1, 0.5, 0.5},     {false, 1, 0.5, 1.0},
    };
    ASSERT_EQ(events.size(), expected.size());
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].opened, expected[i].opened) << i;
        EXPECT_EQ(events[i].depth, expected[i].depth) << i;
        EXPECT_EQ(events[i].share, expected[i].share) << i;
        EXPECT_EQ(events[i].fraction, expected[i].fraction) << i;
    }

    session.observeBlocks([](const Event&) { throw std::runtime_error("observer"); });
    EXPECT_THROW(session.run(op, {}), std::runtime_error);
    EXPECT_EQ(s.computed, 6);
}

TEST(Progress, WithoutAnEstimateOnlyTheStartAndTheEndAreSent) {
    Steps s;
    ccProgressSession session;
    EXPECT_EQ(runRecording(session, [&] { s.step(5.0); }), (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(s.computed, 1);
    // A session with an empty callback is fine, and blocks outside any session are inert.
    session.run([&] { s.step(5.0); }, {});
    s.step(5.0);
    EXPECT_EQ(s.computed, 3);
}

TEST(Progress, TheTestHookSetsTheThreadStateForItsScopeOnly) {
    Steps s;
    {
        ccProgressEstimateScope estimating;
        EXPECT_TRUE(kernelEstimateOnly());
        s.step(5.0);
        EXPECT_EQ(s.computed, 0);
        {
            // A real pass inside computes, and the hook's state comes back after it.
            ccProgressSession session;
            session.run([&] { s.step(5.0); }, {});
            EXPECT_EQ(s.computed, 1);
            EXPECT_TRUE(kernelEstimateOnly());
            ccProgressEstimateScope cleared(false);
            EXPECT_FALSE(kernelEstimateOnly());
        }
        EXPECT_TRUE(kernelEstimateOnly());
    }
    EXPECT_FALSE(kernelEstimateOnly());
    EXPECT_TRUE(s.agreed);
    EXPECT_EQ(cstd_progressGetThreadDoEstimateOnly(nullptr), CSYS_STATUS_INVALID_ARGUMENT);
}

TEST(Progress, AnExceptionFromTheOperationRestoresTheThreadAndLeavesTheSessionUsable) {
    Steps s;
    ccProgressSession session;
    const auto failing = [&] {
        s.step(2.0);
        throw std::runtime_error("failed");
    };
    EXPECT_THROW(session.estimate(failing), std::runtime_error);
    EXPECT_EQ(session.totalWork(), 0.0);
    EXPECT_FALSE(kernelEstimateOnly());

    const auto op = [&] {
        s.step(1.0);
        s.step(1.0);
    };
    ASSERT_EQ(session.estimate(op), 2.0);
    std::vector<double> fractions;
    EXPECT_THROW(session.run(failing, [&](double f) { fractions.push_back(f); }),
                 std::runtime_error);
    EXPECT_EQ(fractions, (std::vector<double>{0.0, 0.5}));  // no 1.0 for a failed run
    EXPECT_EQ(runRecording(session, op), (std::vector<double>{0.0, 0.5, 1.0}));
}

TEST(Progress, AThrowingCallbackIsRethrownAfterTheOperationCompletes) {
    Steps s;
    const auto op = [&] {
        s.step(1.0);
        s.step(1.0);
    };
    ccProgressSession session;
    session.estimate(op);
    int calls = 0;
    EXPECT_THROW(session.run(op,
                             [&](double f) {
                                 ++calls;
                                 if (f > 0.0) {
                                     throw std::runtime_error("bar closed");
                                 }
                             }),
                 std::runtime_error);
    EXPECT_EQ(s.computed, 2);
    EXPECT_EQ(calls, 2);
}

TEST(Progress, RejectsBadWeightsAmountsAndReentrantPasses) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const double bad : {-1.0, nan, inf}) {
        EXPECT_THROW(ccProgressTrackerBlock{bad}, ccInvariantFailure) << bad;
        ccProgressTrackerBlock block(1.0);
        EXPECT_THROW(block.reportWork(bad), ccInvariantFailure) << bad;
        EXPECT_THROW(cfProgressReportWork(bad), ccInvariantFailure) << bad;
    }

    ccProgressSession session;
    EXPECT_THROW(session.estimate([&] { session.estimate([] {}); }), ccInvariantFailure);
    EXPECT_THROW(session.run([&] { session.run([] {}, {}); }, {}), ccInvariantFailure);
    EXPECT_FALSE(kernelEstimateOnly());
}

// A session inside another session's operation keeps the blocks opened meanwhile to itself.
TEST(Progress, AnInnerSessionOwnsTheBlocksOpenedDuringItsPasses) {
    Steps s;
    ccProgressSession inner;
    double innerTotal = 0.0;
    const auto op = [&] {
        s.step(1.0);
        innerTotal = inner.estimate([&] { s.step(5.0); });
        s.step(1.0);
    };
    ccProgressSession outer;
    EXPECT_EQ(outer.estimate(op), 2.0);
    EXPECT_EQ(innerTotal, 5.0);
    EXPECT_TRUE(s.agreed);
}

}  // namespace
