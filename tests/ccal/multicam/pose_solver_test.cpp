#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "ccal/multicam/pose_solver.h"
#include "platform/base/attention.h"
#include "platform/base/block_arrow_jacobian.h"
#include "platform/base/block_arrow_step.h"
#include "platform/base/exception.h"
#include "platform/base/status.h"
#include "platform/kernel/containers.h"
#include "support/gradient_check.h"
#include "support/rig_pose_world.h"

namespace {

using cctest::RigPoseWorld;
using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;
using Solver = cc3DPoseMultiplateMulticameraZRotationAndArbitrarySolver;
using Defs = cc2XformCalib2Defs;

// A rig's poses as a parameter vector, each rotation relative to its largest component.
struct Packed {
    // One column of m rows: 6 per camera, then 3 per Z-rotation pose from pose 1 on, then 6 per
    // arbitrary pose.
    ccNMMatrix x;
    // For each camera, which quaternion component is held at 1 and therefore missing from x.
    // Without it the three stored values cannot be turned back into a rotation.
    std::vector<int32_t> cameraIndices;
    std::vector<int32_t> arbitraryIndices;
    // Heights of Z-rotation poses 1 and up, so one entry fewer than there are such poses. They are
    // kept outside x because the solver does not vary them.
    std::vector<double> fixedZ;
};

// Writes the blocks at the offsets the solver expects. With 2 cameras, 3 Z-rotation poses and 2
// arbitrary ones, m = 12 + 6 + 12 = 30 and the blocks begin at 0, 6, 12, 15, 18 and 24.
Packed pack(const std::vector<ccXform<3>>& cameras, const std::vector<ccXform<3>>& zPoses,
            const std::vector<ccXform<3>>& aPoses) {
    const long n = static_cast<long>(cameras.size());
    const long nA = static_cast<long>(aPoses.size());
    const long m = cfCameraPoseParamCount(n, static_cast<long>(zPoses.size()), nA);
    Packed p{ccNMMatrix(m, 1), {}, {}, {}};
    const auto put = [&](const ccXform<3>& pose, long k) {
        cc3Quaternion q(pose.matrix());
        // The index has to be chosen before var1 to var3 are read, as these are the other three
        // components relative to the chosen one. Taking the largest as the divisor keeps the
        // ratios within -1 to 1.
        q.computeUnitValIndex();
        const double v[6] = {q.var1(),
                             q.var2(),
                             q.var3(),
                             pose.translation()[0],
                             pose.translation()[1],
                             pose.translation()[2]};
        for (long j = 0; j < 6; ++j) {
            p.x(k + j, 0) = v[j];
        }
        return static_cast<int32_t>(q.unitValIndex());
    };
    for (long i = 0; i < n; ++i) {
        p.cameraIndices.push_back(put(cameras[static_cast<size_t>(i)], 6 * i));
    }
    // Pose 0 is skipped: it is the identity by definition and has no place in x.
    for (size_t g = 1; g < zPoses.size(); ++g) {
        const cc3ZRotationXform pose(zPoses[g]);
        // For n = 2, pose 1 starts at 12 and pose 2 at 15.
        const long k = 6 * n + 3 * static_cast<long>(g - 1);
        // The tangent of the half angle is the parameter; unpacking reverses it with 2 * atan. It
        // grows without bound as the angle nears pi.
        p.x(k, 0) = std::tan(pose.angle() / 2.0);
        p.x(k + 1, 0) = pose.translation().x();
        p.x(k + 2, 0) = pose.translation().y();
        p.fixedZ.push_back(pose.translation().z());
    }
    for (long a = 0; a < nA; ++a) {
        // Counted back from the end of the vector: with m = 30 and two arbitrary poses, they start
        // at 18 and 24.
        p.arbitraryIndices.push_back(put(aPoses[static_cast<size_t>(a)], m - 6 * nA + 6 * a));
    }
    return p;
}

Packed packTruth(const RigPoseWorld& w) {
    return pack(w.worldToCamera, w.zRotationPlateToWorld, w.arbitraryPlateToWorld);
}

// The truth moved a little in every pose.
Packed packNearTruth(const RigPoseWorld& w) {
    Packed p = packTruth(w);
    for (long k = 0; k < p.x.rows(); ++k) {
        // A fixed pattern of shifts with varying sign, so runs are repeatable. Entries up to 100
        // in size move by at most 1e-3; larger ones in proportion, so a translation of 650 moves
        // by at most 0.0065.
        p.x(k, 0) += 1e-3 * std::sin(3.0 * k + 1.0) * std::max(1.0, std::fabs(p.x(k, 0)) * 0.01);
    }
    return p;
}

// Goes back from the vector to poses with the function under test in the layout test. The source
// only has to supply the intrinsics, which x does not contain.
Params paramsOf(const RigPoseWorld& w, const Packed& p) {
    Params source;
    source.physicalAtZEquals1FromImageParams(w.intrinsics);
    Params out;
    cfCameraPoseParamsFromVector(p.x, p.cameraIndices, p.arbitraryIndices, p.fixedZ, source, out);
    return out;
}

// A solver holding the rig's data, started at the truth.
struct Problem {
    RigPoseWorld world;
    // Must be declared before solver: members are initialized in declaration order, and the solver
    // takes its size from truth.x.
    Packed truth;
    Solver solver;

    explicit Problem(const RigPoseWorld& w, bool perParameter = true)
        : world(w),
          truth(packTruth(w)),
          solver(truth.x.rows(), truth.x.rows(), 1e-12, 1e-12, 200, 15, 0.01, 1e-8, 1e20, true,
                 perParameter) {
        // The indices passed here belong to the truth. Vectors evaluated later must use the same
        // ones, which holds for packNearTruth because it shifts x and leaves the indices alone.
        solver.setProblem(world.zRotationGroups, world.arbitraryGroups, paramsOf(world, truth),
                          truth.cameraIndices, truth.arbitraryIndices);
    }

    // Evaluates the solver's function at x. The default of -1 asks for the full evaluation, while
    // an index from 0 up selects the block containing that parameter.
    ccNMMatrix y(const ccNMMatrix& x, long i = -1) const {
        ccNMMatrix out(x.rows(), 1);
        EXPECT_EQ(solver.FuncI(x, out, i), CSYS_STATUS_OK);
        return out;
    }
};

RigPoseWorld noisyRig() {
    // The pixel noise keeps the residuals from vanishing, so the gradient has something to show
    // even at the true poses. This rig has the 30 parameters worked out at pack.
    return cctest::makeRigPoseWorld({.models = {Defs::eRadial1Param, Defs::eSinTan},
                                     .zRotationPoses = 3,
                                     .arbitraryPoses = 2,
                                     .noisePx = 0.3});
}

// The solver's objective with the depths frozen at `at`: the weighted squared distances, at
// Z = 1, between each posed plate point's projection and its viewing ray, each scaled by its
// squared depth under Q over its squared depth under `at` (so that at Q = at they are exactly
// w |q - m|^2).
double frozenObjective(const RigPoseWorld& w, const Params& Q, const Params& at) {
    double sum = 0.0;
    const auto add = [&](const std::vector<std::vector<ccCrspPairWeighted>>& lists,
                         const ccXform<3>& T, const ccXform<3>& T0) {
        // The lists are indexed by camera, so i also selects the camera pose and the intrinsics.
        for (size_t i = 0; i < lists.size(); ++i) {
            const ccXform<3> E = Q.cameraPoseInverses()[i].xform();
            const ccXform<3> E0 = at.cameraPoseInverses()[i].xform();
            for (const ccCrspPairWeighted& c : lists[i]) {
                // The plate point in camera coordinates: first plate to world by T, then world to
                // camera by E.
                const ccVector<3> K = E * (T * c.physical3D());
                // This depth comes from the frozen poses and stays constant while Q is varied.
                const double z0 = (E0 * (T0 * c.physical3D())).z();
                const ccVector<2> m = w.intrinsics[i].warpPoint(c.image());
                // Equals K.z * (q.x - m.x) without dividing by the depth. For K = (2, 0, 10) and
                // m.x = 0.1 it is 2 - 1 = 1; over z0 = 10 that gives 0.1, which is q.x - m.x = 0.2
                // - 0.1.
                const double ex = K.x() - m.x() * K.z();
                const double ey = K.y() - m.y() * K.z();
                sum += c.weight() / (z0 * z0) * (ex * ex + ey * ey);
            }
        }
    };
    for (size_t g = 0; g < w.zRotationGroups.size(); ++g) {
        add(w.zRotationGroups[g].first, Q.calibrationPlatePoses()[g].xform(),
            at.calibrationPlatePoses()[g].xform());
    }
    for (size_t a = 0; a < w.arbitraryGroups.size(); ++a) {
        add(w.arbitraryGroups[a], Q.arbitraryCalibrationPlatePoses()[a].xform(),
            at.arbitraryCalibrationPlatePoses()[a].xform());
    }
    return sum;
}

double maxAbs(const ccNMMatrix& v) {
    double m = 0.0;
    for (long k = 0; k < v.rows(); ++k) {
        m = std::max(m, std::fabs(v(k, 0)));
    }
    return m;
}

TEST(PoseSolverLayout, UnpacksEveryBlockWhereTheLayoutPutsIt) {
    // Two cameras, three Z-rotation poses, one arbitrary pose: m = 12 + 6 + 6.
    ccNMMatrix x(24, 1);
    // Each value tells its own position: entry k holds 0.01 * (k + 1), so a misplaced block shows
    // up as the wrong number.
    for (long k = 0; k < 24; ++k) {
        x(k, 0) = 0.01 * (k + 1);
    }
    Params source;
    source.physicalAtZEquals1FromImageParams(
        {ccPhysicalAtZEquals1FromImageParams(), ccPhysicalAtZEquals1FromImageParams()});
    Params out;
    cfCameraPoseParamsFromVector(x, {0, 2}, {3}, {7.0, -4.0}, source, out);

    ASSERT_EQ(out.cameraPoseInverses().size(), 2u);
    // Camera 1 begins at entry 6, so its values are 0.07, 0.08 and 0.09; its index 2 puts the 1.0
    // in the third place between them.
    EXPECT_EQ(out.cameraPoseInverses()[1].quaternion(), cc3Quaternion(0.07, 0.08, 1.0, 0.09));
    EXPECT_EQ(out.cameraPoseInverses()[1].translation(), ccVector<3>(0.10, 0.11, 0.12));
    ASSERT_EQ(out.calibrationPlatePoses().size(), 3u);
    // Pose 0 is produced without reading x.
    EXPECT_EQ(out.calibrationPlatePoses()[0], cc3ZRotationXform());
    // Pose 2 begins at 12 + 3 = 15, which holds 0.16. Its x and y follow, and its z is the second
    // fixed height, -4.0.
    EXPECT_EQ(out.calibrationPlatePoses()[2].angle(), 2.0 * std::atan(0.16));
    EXPECT_EQ(out.calibrationPlatePoses()[2].translation(), ccVector<3>(0.17, 0.18, -4.0));
    ASSERT_EQ(out.arbitraryCalibrationPlatePoses().size(), 1u);
    // The arbitrary pose begins at 18; index 3 puts the 1.0 last.
    EXPECT_EQ(out.arbitraryCalibrationPlatePoses()[0].quaternion(),
              cc3Quaternion(0.19, 0.20, 0.21, 1.0));
    EXPECT_EQ(out.arbitraryCalibrationPlatePoses()[0].translation(), ccVector<3>(0.22, 0.23, 0.24));
    EXPECT_EQ(out.physicalAtZEquals1FromImageParams(), source.physicalAtZEquals1FromImageParams());

    // Counts that do not fit x.
    EXPECT_THROW(cfCameraPoseParamsFromVector(x, {0, 2}, {3}, {7.0}, source, out),
                 ccInvariantFailure);
    // One camera index would call for 6 + 6 + 6 = 18 entries, not 24.
    EXPECT_THROW(cfCameraPoseParamsFromVector(x, {0}, {3}, {7.0, -4.0}, source, out),
                 ccInvariantFailure);
    // Here the counts do add up to 24, but the vector is one row short.
    EXPECT_THROW(
        cfCameraPoseParamsFromVector(ccNMMatrix(23, 1), {0, 2}, {3}, {7.0, -4.0}, source, out),
        ccInvariantFailure);
}

TEST(PoseSolver, TheFunctionIsTheGradientOfTheRayDistances) {
    const Problem problem(noisyRig());
    const Packed at = packNearTruth(problem.world);
    const ccNMMatrix y = problem.y(at.x);
    const Params Q0 = paramsOf(problem.world, at);

    const long n = 2;
    const long nA = 2;
    const long m = at.x.rows();
    for (long k = 0; k < m; ++k) {
        const double h = 1e-6 * std::max(1.0, std::fabs(at.x(k, 0)));
        double dk = cctest::centralDifference(
            [&](const ccNMMatrix& x) {
                Packed moved = at;
                moved.x = x;
                return frozenObjective(problem.world, paramsOf(problem.world, moved), Q0);
            },
            at.x, k, h);
        // A Z-rotation pose's first entry is the derivative by its angle, the parameter is
        // tan(angle / 2).
        if (k >= 6 * n && k < m - 6 * nA && (k - 6 * n) % 3 == 0) {
            const double T = at.x(k, 0);
            dk *= (1.0 + T * T) / 2.0;
        }
        EXPECT_NEAR(y(k, 0), dk, 1e-6 * maxAbs(y)) << "parameter " << k;
    }
}

TEST(PoseSolver, TheFunctionVanishesAtTheTruthOfExactData) {
    const Problem problem(cctest::makeRigPoseWorld({.models = {Defs::eRadial1Param, Defs::eSinTan},
                                                    .zRotationPoses = 3,
                                                    .arbitraryPoses = 2}));
    const double atTruth = maxAbs(problem.y(problem.truth.x));
    const double nearTruth = maxAbs(problem.y(packNearTruth(problem.world).x));
    // Exact data leaves only rounding at the truth. The value nearby sets the scale, since the
    // function's absolute size depends on the rig.
    EXPECT_LT(atTruth, 1e-9 * nearTruth);
}

TEST(PoseSolver, AnIndexEvaluatesOnlyTheObservationsItsBlockMoves) {
    const Problem problem(noisyRig());
    const ccNMMatrix x = packNearTruth(problem.world).x;
    const ccNMMatrix full = problem.y(x);

    // The blocks: first index, size, and whether it is a plate pose.
    struct Block {
        long first;
        long size;
        bool plate;
    };
    // The 30 parameters of noisyRig: two cameras, two movable Z-rotation poses, two arbitrary
    // poses.
    const std::vector<Block> blocks = {{0, 6, false}, {6, 6, false}, {12, 3, true},
                                       {15, 3, true}, {18, 6, true}, {24, 6, true}};
    for (const Block& selected : blocks) {
        for (long i = selected.first; i < selected.first + selected.size; ++i) {
            const ccNMMatrix y = problem.y(x, i);
            for (const Block& other : blocks) {
                for (long k = other.first; k < other.first + other.size; ++k) {
                    // An observation involves one camera and one plate. Selecting camera 0 thus
                    // gives its own entries in full and leaves camera 1 at zero, while plate
                    // entries hold partial sums, which are not checked. Selecting a plate works
                    // the same way with the roles swapped.
                    if (other.first == selected.first) {
                        EXPECT_EQ(y(k, 0), full(k, 0)) << "selected " << i << ", entry " << k;
                    } else if (other.plate == selected.plate) {
                        EXPECT_EQ(y(k, 0), 0.0) << "selected " << i << ", entry " << k;
                    }
                }
            }
        }
    }

    // Without per-parameter evaluation the index is ignored.
    const Problem plain(problem.world, false);
    // Index 13 lies in the block of Z-rotation pose 1, so if it were honoured the other plates'
    // entries would be zero.
    EXPECT_EQ(plain.y(x, 13), full);
}

// The damped step eliminates the plate poses block by block only when every Jacobian entry
// outside the camera rows and columns and the plate's own block is exactly 0; else it falls back
// to the dense step, cubic in the number of poses.
TEST(PoseSolver, TheJacobianHasTheBlockArrowPatternOfCamerasAndPlates) {
    for (const bool perParameter : {true, false}) {
        Problem problem(noisyRig(), perParameter);
        const ccNMMatrix x = packNearTruth(problem.world).x;
        const ccNMMatrix y = problem.y(x);
        ccNMMatrix J;
        ASSERT_EQ(problem.solver.compJacob(x, y, J), CSYS_STATUS_OK);
        const Eigen::MatrixXd K = Eigen::Map<
            const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
            J.data(), J.rows(), J.cols());
        EXPECT_TRUE(ccBlockArrowStep::hasStructure(K, 12, {12, 15, 18, 24}))
            << "per-parameter " << perParameter;
        // Cameras and plates are coupled: the pattern is not trivially block-diagonal.
        EXPECT_FALSE(K.block(0, 12, 12, 18).isZero(0.0));
        // The differences taken by blocks are the same numbers, and they fit the pattern.
        ccBlockArrowJacobian blocks;
        blocks.shape(K.rows(), 12, {12, 15, 18, 24});
        bool fits = false;
        ASSERT_EQ(problem.solver.compJacobBlocks(x, y, blocks, fits), CSYS_STATUS_OK);
        EXPECT_TRUE(fits);
        EXPECT_EQ(blocks.dense(), K) << "per-parameter " << perParameter;
    }
}

// A run over many plates holds no matrix of side the number of unknowns: its Jacobian and steps
// are stored by blocks (12 camera unknowns, the largest matrix the blocks' share of the reduced
// system, 24 columns), and it recovers the poses as the dense run does.
TEST(PoseSolver, ARunOverManyPlatesHoldsOnlyBlocks) {
    const RigPoseWorld world =
        cctest::makeRigPoseWorld({.models = {Defs::eRadial1Param, Defs::eRadial2Param},
                                  .zRotationPoses = 6,
                                  .arbitraryPoses = 24,
                                  .noisePx = 0.0});
    Problem problem(world);
    const long n = problem.truth.x.rows();
    ASSERT_EQ(n, 12 + 3 * 5 + 6 * 24);
    problem.solver.recomputeYVals({});
    problem.solver.setX(packNearTruth(world).x);
    EXPECT_GE(problem.solver.minimize(), 0);
    EXPECT_LE(problem.solver.largestWorkMatrix(), 24 * n);
    EXPECT_LT(problem.solver.largestWorkMatrix(), n * n / 7);
    for (long k = 0; k < n; ++k) {
        EXPECT_NEAR(problem.solver.getX()(k, 0), problem.truth.x(k, 0), 1e-7) << k;
    }
}

TEST(PoseSolver, AnObservationOnTheFocalPlaneIsLeftOut) {
    // Camera 0 looks straight down from height 650: a point of Z-rotation pose 1 (height 40) at
    // plate z = 610 lies exactly in its focal plane, where its weight 1/z^2 has no value.
    const RigPoseWorld world = noisyRig();
    // The added point relies on this height: its depth is 650 - (40 + 610) = 0.
    ASSERT_EQ(world.heights[1], 40.0);
    RigPoseWorld withPoint = world;
    withPoint.zRotationGroups[1].first[0].emplace_back(ccVector<2>(600.0, 500.0),
                                                       ccVector<3>(10.0, 20.0, 610.0), 1.0);
    const Problem without(world);
    const Problem with(withPoint);
    // Evaluated at the truth because the depth is zero for that pose; a shifted camera would give
    // the point a finite weight.
    const ccNMMatrix yWith = with.y(with.truth.x);
    EXPECT_TRUE(yWith.allFinite());
    // Exact equality: the extra record must add nothing at all to the sums.
    EXPECT_EQ(yWith, without.y(without.truth.x));
}

TEST(PoseSolver, EvaluationsReportFailuresAsStatuses) {
    const Problem problem(noisyRig());
    ccNMMatrix y(problem.truth.x.rows(), 1);

    csys_attention_request();
    const long cancelled = problem.solver.FuncI(problem.truth.x, y, -1);
    // The request has to be cleared before the next evaluation, which is meant to fail for a
    // different reason. The status is kept in a variable and checked afterwards.
    csys_attention_clear();
    EXPECT_EQ(cancelled, CSYS_STATUS_CANCELLED);

    // Anything thrown inside (here: an x that does not fit) is the status 0x80000000.
    const long failed = problem.solver.FuncI(ccNMMatrix(3, 1), y, -1);
    // Going through a signed 32-bit value keeps the status negative where long has 64 bits; the
    // plain constant 0x80000000 would be positive there.
    EXPECT_EQ(failed, static_cast<long>(INT32_MIN));
    EXPECT_LT(failed, 0);

    // Sized for 6 parameters but never given a problem, so even a vector of the right length
    // cannot be evaluated.
    Solver empty(6, 6, 1e-12, 1e-12, 200, 15, 0.01, 1e-8, 1e20, true, true);
    ccNMMatrix y6(6, 1);
    EXPECT_EQ(empty.Func(ccNMMatrix(6, 1), y6), static_cast<long>(INT32_MIN));
}

TEST(PoseSolver, KernelContainersAreReleasedOnEveryPath) {
    static_assert(std::is_nothrow_destructible_v<Solver>);
    const RigPoseWorld world = noisyRig();
    // Taken after the rig is built, so the difference covers just what the solvers in the block
    // allocate.
    const int64_t before = cstd_vector_liveCount();
    {
        Problem problem(world);
        problem.solver.setX(packNearTruth(world).x);
        problem.solver.minimize();
        // A problem that does not fit the solver's size is refused and leaves nothing behind.
        Solver small(6, 6, 1e-12, 1e-12, 200, 15, 0.01, 1e-8, 1e20, true, true);
        // The rig needs 30 parameters and this solver has room for 6.
        EXPECT_THROW(small.setProblem(world.zRotationGroups, world.arbitraryGroups,
                                      paramsOf(world, problem.truth), problem.truth.cameraIndices,
                                      problem.truth.arbitraryIndices),
                     ccInvariantFailure);
        // Shows that the counter does register the solver's containers; without this the final
        // comparison could hold trivially.
        EXPECT_GT(cstd_vector_liveCount(), before);
    }
    EXPECT_EQ(cstd_vector_liveCount(), before);
}

}  // namespace
