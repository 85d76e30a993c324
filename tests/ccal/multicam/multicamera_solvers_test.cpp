// The joint solvers: their parameter layout, packing, the cross-check against the multi-plate
// solver for one camera, and the selections of the per-parameter evaluation.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "ccal/multicam/data_scale.h"
#include "ccal/multicam/multicamera_solvers.h"
#include "ccal/multiplate/multiplate_solvers.h"
#include "ccal/platerig/image_error_differences.h"
#include "ccal/platerig/plate_rig.h"
#include "ccal/platerig/refinement_layers.h"
#include "ccal/singlecam/image_normalizing_xform.h"
#include "platform/base/attention.h"
#include "platform/base/exception.h"
#include "platform/base/status.h"
#include "platform/core/kernel_vector.h"
#include "support/multicamera_world.h"
#include "support/recorded_flows.h"

namespace {

using Defs = cc2XformCalib2Defs;
using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;
using Solver = cc3DCalibrationMultiplateMulticameraZRotationAndArbitrarySolver;

// A rig near the truth of a world (every value a little off, so that y is not 0).
Params nearTruth(const cctest::MulticameraWorld& world) {
    Params p;
    std::vector<ccPhysicalAtZEquals1FromImageParams> models;
    std::vector<cc3QuaternionXform> poses;
    for (size_t i = 0; i < world.cameras.size(); ++i) {
        ccPhysicalAtZEquals1FromImageParams m = world.cameras[i].libraryModel();
        m.cameraScale(ccPair<double>(m.cameraScale().first() * 1.001, m.cameraScale().second()));
        m.cameraTranslation(m.cameraTranslation() + ccVector<2>(1e-3, -2e-3));
        models.push_back(m);
        poses.emplace_back(
            cctest::makeRigid(ccVector<3>(0.002, -0.001, 0.003), ccVector<3>(0.5, -0.3, 1.0)) *
            world.worldToCamera[i]);
    }
    p.physicalAtZEquals1FromImageParams(models);
    p.cameraPoseInverses(poses);
    std::vector<cc3ZRotationXform> z = world.zRotationPoses;
    for (size_t k = 1; k < z.size(); ++k) {
        z[k].angle(z[k].angle() + 0.002);
        z[k].translation(z[k].translation() + ccVector<3>(0.3, -0.2, 0.0));
    }
    p.calibrationPlatePoses(z);
    std::vector<cc3QuaternionXform> arbitrary;
    for (const ccXform<3>& a : world.arbitraryPoses) {
        arbitrary.emplace_back(
            cctest::makeRigid(ccVector<3>(-0.001, 0.002, 0.0), ccVector<3>(0.2, 0.1, -0.4)) * a);
    }
    p.arbitraryCalibrationPlatePoses(arbitrary);
    return p;
}

double maxAbs(const ccNMMatrix& v) {
    double m = 0.0;
    for (long k = 0; k < v.rows(); ++k) {
        m = std::max(m, std::fabs(v(k, 0)));
    }
    return m;
}

ccNMMatrix evaluate(const ccFSolver& solver, const ccNMMatrix& x, long i) {
    ccNMMatrix y(x.rows(), 1);
    y.fill(0.0);
    EXPECT_GE(solver.FuncI(x, y, i), 0);
    return y;
}

struct Loaded {
    cctest::MulticameraWorld world;
    Params start;
    ccMulticameraLayout layout;
    ccNMMatrix x;
};

Loaded load(Solver& solver, const cctest::RigOptions& options) {
    cctest::MulticameraWorld world = cctest::makeMulticameraWorld(options);
    Params start = nearTruth(world);
    const ccMulticameraLayout layout(options.model, false, options.cameras, options.zRotationPoses,
                                     options.arbitraryPoses);
    ccNMMatrix x;
    cfMulticameraParamsToVector(start, false, x, solver.data().cameraUnitValIndices,
                                solver.data().arbitraryUnitValIndices);
    solver.data().model = options.model;
    solver.data().setPlates(world.zRotationGroups, world.arbitraryPlates);
    return Loaded{world, start, layout, x};
}

TEST(MulticameraSolvers, LayoutOfThreeCameras) {
    struct Case {
        Defs::ccCalib2DistortionModel model;
        bool uniform;
        long B;
    };
    for (const Case& c :
         {Case{Defs::eSinTan, false, 17}, Case{Defs::eLensDistData, true, 16},
          Case{Defs::eNoDistortion, false, 11}, Case{Defs::eRadial1Param, true, 12},
          Case{Defs::eRadial2ParamProjection, false, 13}, Case{Defs::eRadial2Param, true, 13}}) {
        const ccMulticameraLayout layout(c.model, c.uniform, 3, 4, 2);
        EXPECT_EQ(layout.B, c.B) << c.model;
        EXPECT_EQ(layout.n, 3 * c.B + 9 + 12);
        EXPECT_EQ(layout.ownerOf(2 * c.B + 1), (ccPlateRigSelection{.camera = 2}));
        EXPECT_EQ(layout.ownerOf(3 * c.B).camera, -1);
        EXPECT_EQ(layout.ownerOf(3 * c.B + 5), (ccPlateRigSelection{.zPlate = 2}));
        EXPECT_EQ(layout.ownerOf(layout.n - 12).zPlate, -1);
        EXPECT_EQ(layout.ownerOf(layout.n - 1), (ccPlateRigSelection{.aPlate = 1}));
        EXPECT_EQ(layout.ownerOf(layout.n - 13).aPlate, -1);
    }
    // Only camera blocks with one Z-rotation group and no arbitrary plate.
    EXPECT_EQ(ccMulticameraLayout(Defs::eRadial1Param, false, 2, 1, 0).n, 28);
    EXPECT_THROW(ccMulticameraLayout(static_cast<Defs::ccCalib2DistortionModel>(3), false, 1, 1, 0),
                 ccInvariantFailure);
}

// The weighted squared image error of a selection: the sum over the selected (plate, camera)
// lists, the Z-rotation selection counting from group 1; a selection outside the data throws.
TEST(MulticameraSolvers, WeightedSquaredErrorOfASelection) {
    cctest::RigOptions options;
    options.cameras = 2;
    options.zRotationPoses = 3;
    options.arbitraryPoses = 2;
    const cctest::MulticameraWorld world = cctest::makeMulticameraWorld(options);
    const Params p = nearTruth(world);
    ccKernelVector<cstd_vector_vector_vector_ccal_crspPair2D3DWeighted> zData, aData;
    cfFillPlateRigKernel(
        zData.get(), 3, 2, [&](size_t k) -> const auto& { return world.zRotationGroups[k].first; });
    cfFillPlateRigKernel(
        aData.get(), 2, 2, [&](size_t a) -> const auto& { return world.arbitraryPlates[a]; });
    // z[k][i], a[a][i]: the error of camera i's list on each plate.
    double z[3][2], a[2][2];
    for (size_t i = 0; i < 2; ++i) {
        const auto& model = p.physicalAtZEquals1FromImageParams()[i];
        const auto& camera = p.cameraPoseInverses()[i];
        for (size_t k = 0; k < 3; ++k) {
            z[k][i] = cctest::listError(model, camera, p.calibrationPlatePoses()[k],
                                        world.zRotationGroups[k].first[i]);
        }
        for (size_t j = 0; j < 2; ++j) {
            a[j][i] = cctest::listError(model, camera, p.arbitraryCalibrationPlatePoses()[j],
                                        world.arbitraryPlates[j][i]);
        }
    }
    const double all0 = z[0][0] + z[1][0] + z[2][0] + a[0][0] + a[1][0];
    const double all1 = z[0][1] + z[1][1] + z[2][1] + a[0][1] + a[1][1];
    const struct {
        int camera, zSel, aSel;
        double expected;
    } cases[] = {
        {-1, -1, -1, all0 + all1},
        {1, -1, -1, all1},
        {-1, 0, -1, z[1][0] + z[1][1]},
        {0, 1, -1, z[2][0]},
        {-1, -1, 1, a[1][0] + a[1][1]},
        {1, -1, 0, a[0][1]},
        {-1, 0, 0, 0.0},  // both selected: neither list is visited
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(cfMulticameraWeightedSquaredErrorSelected(*zData.get(), *aData.get(), p,
                                                              c.camera, c.zSel, c.aSel),
                    c.expected, 1e-12 * c.expected)
            << c.camera << ", " << c.zSel << ", " << c.aSel;
    }
    for (const auto& bad : {std::array<int, 3>{-2, -1, -1}, std::array<int, 3>{2, -1, -1},
                            std::array<int, 3>{-1, 2, -1}, std::array<int, 3>{-1, -1, 2}}) {
        EXPECT_THROW(cfMulticameraWeightedSquaredErrorSelected(*zData.get(), *aData.get(), p,
                                                               bad[0], bad[1], bad[2]),
                     ccInvariantFailure);
    }
    Params oneCamera = p;
    oneCamera.physicalAtZEquals1FromImageParams({p.physicalAtZEquals1FromImageParams()[0]});
    oneCamera.cameraPoseInverses({p.cameraPoseInverses()[0]});
    EXPECT_THROW(cfMulticameraWeightedSquaredErrorSelected(*zData.get(), *aData.get(), oneCamera,
                                                           -1, -1, -1),
                 ccInvariantFailure);
}

// Unpacking a packed rig gives it back, but with the heights as the Z translations and pose 0
// the identity; a quaternion whose stored unit-value component vanishes (a camera turned half
// way round) is packed relative to its largest component.
TEST(MulticameraSolvers, PackingRoundTrip) {
    cctest::RigOptions options;
    options.cameras = 2;
    options.model = Defs::eRadial2ParamProjection;
    const cctest::MulticameraWorld world = cctest::makeMulticameraWorld(options);
    Params p = nearTruth(world);
    std::vector<cc3QuaternionXform> poses = p.cameraPoseInverses();
    poses[1].quaternion(cc3Quaternion(0.0, 1.0, 0.0, 0.0));  // 180 degrees about x, index 0
    p.cameraPoseInverses(poses);
    std::vector<cc3ZRotationXform> z = p.calibrationPlatePoses();
    z[0] = cc3ZRotationXform(0.1, ccVector<3>(1.0, 2.0, 3.0));
    z[1].translation(ccVector<3>(z[1].translation().x(), z[1].translation().y(), 77.0));
    p.calibrationPlatePoses(z);
    ccNMMatrix x;
    std::vector<long> cameraIdx, arbitraryIdx;
    cfMulticameraParamsToVector(p, false, x, cameraIdx, arbitraryIdx);
    EXPECT_EQ(cameraIdx[1], 1);
    std::vector<double> heights;
    for (size_t k = 1; k < world.zRotationGroups.size(); ++k) {
        heights.push_back(world.zRotationGroups[k].second);
    }
    Params back;
    cfMulticameraParamsFromVector(x, cameraIdx, arbitraryIdx, heights, options.model, back);
    EXPECT_EQ(back.calibrationPlatePoses()[0], cc3ZRotationXform());
    for (size_t k = 1; k < z.size(); ++k) {
        EXPECT_NEAR(back.calibrationPlatePoses()[k].angle(), z[k].angle(), 1e-15);
        EXPECT_EQ(back.calibrationPlatePoses()[k].translation().z(), heights[k - 1]);
        EXPECT_EQ(back.calibrationPlatePoses()[k].translation().x(), z[k].translation().x());
    }
    for (size_t i = 0; i < 2; ++i) {
        const ccXform<3> a = back.cameraPoseInverses()[i].xform();
        const ccXform<3> b = p.cameraPoseInverses()[i].xform();
        for (int r = 0; r < 3; ++r) {
            EXPECT_EQ(a.translation()[r], b.translation()[r]);
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(a.matrix()(r, c), b.matrix()(r, c), 1e-15);
            }
        }
        EXPECT_EQ(back.physicalAtZEquals1FromImageParams()[i],
                  p.physicalAtZEquals1FromImageParams()[i]);
    }
    for (size_t a = 0; a < world.arbitraryPoses.size(); ++a) {
        EXPECT_EQ(back.arbitraryCalibrationPlatePoses()[a].translation(),
                  p.arbitraryCalibrationPlatePoses()[a].translation());
    }
    // The uniform layout packs the mean scale and unpacks equal scales and no skew.
    cfMulticameraParamsToVector(p, true, x, cameraIdx, arbitraryIdx);
    cfMulticameraParamsFromVectorUniformScale(x, cameraIdx, arbitraryIdx, heights, options.model,
                                              back);
    const auto& m = p.physicalAtZEquals1FromImageParams()[0];
    EXPECT_EQ(back.physicalAtZEquals1FromImageParams()[0].cameraScale().second(),
              (m.cameraScale().first() + m.cameraScale().second()) * 0.5);
    EXPECT_EQ(back.physicalAtZEquals1FromImageParams()[0].cameraSkew(), 0.0);
}

// With one camera the layout, the selections and y are those of the multi-plate solver.
TEST(MulticameraSolvers, OneCameraMatchesTheMultiplateSolver) {
    for (Defs::ccCalib2DistortionModel model : {Defs::eRadial1Param, Defs::eRadial2Param}) {
        cctest::RigOptions options;
        options.model = model;
        options.zRotationPoses = 3;
        options.arbitraryPoses = 2;
        Solver solver(1, 1, 1e-12, 1e-12, 200, 15, 0.01, 1e-8, 1e20, true, true);
        const Loaded rig = load(solver, options);
        cc3DCalibrationMultiplateZRotationAndArbitrarySolver plate(1, 1, 1e-12, 1e-12, 200, 15,
                                                                   0.01, 1e-8, 1e20, true, true);
        ccCameraCalibrationMultiplateZRotationAndArbitraryParams record;
        record.physicalAtZEquals1FromImageParams = rig.start.physicalAtZEquals1FromImageParams()[0];
        record.cameraPoseInverse = rig.start.cameraPoseInverses()[0];
        record.calibrationPlatePoses = rig.start.calibrationPlatePoses();
        record.arbitraryCalibrationPlatePoses = rig.start.arbitraryCalibrationPlatePoses();
        // Both pack the rig into the same vector.
        ccNMMatrix xp;
        cfMultiplateParamsToVector(record, false, xp);
        ASSERT_EQ(xp.rows(), rig.layout.n);
        for (long k = 0; k < rig.layout.n; ++k) {
            EXPECT_EQ(xp(k, 0), rig.x(k, 0)) << "entry " << k;
        }
        // The same unit-value indices for both.
        plate.data().model = record.physicalAtZEquals1FromImageParams.distModel();
        plate.data().cameraUnitValIndices = {solver.data().cameraUnitValIndices[0]};
        plate.data().arbitraryUnitValIndices = solver.data().arbitraryUnitValIndices;
        ccMultiplateZRotationPlatesWeighted zPlates;
        for (const auto& group : rig.world.zRotationGroups) {
            zPlates.emplace_back(group.first[0], group.second);
        }
        ccMultiplateArbitraryPlatesWeighted aPlates;
        for (const auto& a : rig.world.arbitraryPlates) {
            aPlates.push_back(a[0]);
        }
        plate.data().setPlates(zPlates, aPlates);
        for (long i : {-1L, 0L, rig.layout.poseOffset() + 2, rig.layout.zBlock(1) + 1,
                       rig.layout.zBlock(2), rig.layout.aBlock(0) + 4, rig.layout.aBlock(1)}) {
            const ccNMMatrix y = evaluate(solver, rig.x, i);
            const ccNMMatrix yp = evaluate(plate, rig.x, i);
            for (long k = 0; k < rig.layout.n; ++k) {
                EXPECT_NEAR(y(k, 0), yp(k, 0), 1e-9 * (1.0 + std::fabs(yp(k, 0))))
                    << "model " << model << " i " << i << " entry " << k;
                EXPECT_EQ(y(k, 0) == 0.0, yp(k, 0) == 0.0) << "i " << i << " entry " << k;
            }
        }
    }
}

// The selections of both evaluations: a parameter of camera 1 leaves camera 0's block at
// exactly 0 but fills the plates from camera 1's observations; a parameter of a plate leaves
// every other plate at 0.
TEST(MulticameraSolvers, SelectionsLeaveOtherBlocksAtZero) {
    for (const auto gradient :
         {ccMulticameraGradient::eByModel, ccMulticameraGradient::eFiniteDifferences}) {
        cctest::RigOptions options;
        options.cameras = 2;
        options.zRotationPoses = 3;
        options.arbitraryPoses = 2;
        Solver solver(1, 1, 1e-12, 1e-12, 200, 15, 0.01, 1e-8, 1e20, true, true);
        Loaded rig = load(solver, options);
        solver.data().gradient = gradient;
        const ccMulticameraLayout& L = rig.layout;
        const ccNMMatrix yCam1 = evaluate(solver, rig.x, L.cameraBlock(1) + 3);
        for (long k = L.cameraBlock(0); k < L.cameraBlock(1); ++k) {
            EXPECT_EQ(yCam1(k, 0), 0.0);
        }
        EXPECT_NE(yCam1(L.cameraBlock(1), 0), 0.0);
        EXPECT_NE(yCam1(L.zBlock(2), 0), 0.0);
        EXPECT_NE(yCam1(L.aBlock(1) + 2, 0), 0.0);

        const ccNMMatrix yZ = evaluate(solver, rig.x, L.zBlock(2) + 1);
        for (long k = L.zBlock(1); k < L.zBlock(2); ++k) {
            EXPECT_EQ(yZ(k, 0), 0.0);
        }
        for (long k = L.aBlock(0); k < L.n; ++k) {
            EXPECT_EQ(yZ(k, 0), 0.0);
        }
        EXPECT_NE(yZ(L.zBlock(2), 0), 0.0);
        EXPECT_NE(yZ(L.cameraBlock(0), 0), 0.0);
        EXPECT_NE(yZ(L.cameraBlock(1), 0), 0.0);

        const ccNMMatrix yA = evaluate(solver, rig.x, L.aBlock(0));
        for (long k = L.cameraParameters(); k < L.aBlock(0); ++k) {
            EXPECT_EQ(yA(k, 0), 0.0);
        }
        for (long k = L.aBlock(1); k < L.n; ++k) {
            EXPECT_EQ(yA(k, 0), 0.0);
        }
        EXPECT_NE(yA(L.aBlock(0) + 5, 0), 0.0);

        // The selected evaluation gives the same entries as the full one where both look at the
        // same observations: camera 1's plate-free entries.
        const ccNMMatrix yAll = evaluate(solver, rig.x, -1);
        for (long k = L.cameraBlock(1); k < L.cameraBlock(1) + L.B; ++k) {
            EXPECT_NEAR(yCam1(k, 0), yAll(k, 0), 1e-9 * (1.0 + std::fabs(yAll(k, 0))));
        }
    }
}

// The truth of a world as a zero-residual fit of the layout, in the refinement's units: lengths
// over camera 0's distance from the world origin, and each camera's images normalised per axis
// (cfImageNormalizingXform). For the uniform-scale layout each camera's images are mapped
// instead to coordinates in which its true linear part is 0.8 I plus a shift: the same Z = 1
// points, and a camera that layout (one scale, no skew) describes exactly.
struct ZeroResidualRig {
    Params truth;
    ccMulticameraZRotationGroupsWeighted zRotationGroups;
    ccMulticameraArbitraryPlatesWeighted arbitraryPlates;
};

ZeroResidualRig zeroResidualRig(const cctest::MulticameraWorld& world, bool uniform) {
    const Params truth = cctest::truthParams(world);
    const double s = 1.0 / truth.cameraPoseInverses()[0].translation().length();
    ZeroResidualRig rig{cfScaleCalibrationParams(truth, s), world.zRotationGroups,
                        world.arbitraryPlates};
    cfScaleCalibrationData(rig.zRotationGroups, rig.arbitraryPlates, s);
    std::vector<ccPhysicalAtZEquals1FromImageParams> models =
        rig.truth.physicalAtZEquals1FromImageParams();
    for (size_t i = 0; i < models.size(); ++i) {
        std::vector<ccCrspPairWeighted*> observations;
        for (auto& group : rig.zRotationGroups) {
            for (ccCrspPairWeighted& c : group.first[i]) {
                observations.push_back(&c);
            }
        }
        for (auto& plate : rig.arbitraryPlates) {
            for (ccCrspPairWeighted& c : plate[i]) {
                observations.push_back(&c);
            }
        }
        ccPhysicalAtZEquals1FromImageParams mapped = models[i];
        if (uniform) {
            mapped.cameraScale(ccPair<double>(0.8, 0.8));
            mapped.cameraSkew(0.0);
            mapped.cameraTranslation(ccVector<2>(0.05, -0.03));
        } else {
            std::vector<ccVector<2>> images;
            for (const ccCrspPairWeighted* c : observations) {
                images.push_back(c->image());
            }
            const ccXform<2> N =
                cfImageNormalizingXform(images, ccImageNormalizationMode::ePerAxis);
            mapped = models[i].mapRight(cc2XformLinear(N.inverse()));
        }
        // u -> u' with mapped.xform() u' = model.xform() u.
        const cc2XformLinear remap = mapped.xform().inverse() * models[i].xform();
        for (ccCrspPairWeighted* c : observations) {
            c->image(remap * c->image());
        }
        models[i] = mapped;
    }
    rig.truth.physicalAtZEquals1FromImageParams(models);
    return rig;
}

// At the truth of exact data every residual vanishes, and there the Gauss-Newton Jacobian is the
// Jacobian of the solver's evaluation, of the error at Z = 1 (the analytic models) or of the image
// error (the numerically differentiated models, and eRadial1Param through the differences seam):
// it equals the solver's own finite differences column by column, on a rig where camera 1 does
// not see Z-rotation pose 0 and neither camera sees every arbitrary pose. Every entry outside the
// blocks of a camera, of a plate, and of a camera and a plate it sees is exactly 0.0, and a stop
// request is its status.
TEST(MulticameraSolvers, GaussNewtonJacobianIsTheDifferenceJacobianOfAZeroResidualFit) {
    using UniformSolver =
        cc3DCalibrationMultiplateMulticameraZRotationAndArbitrarySolverUniformScale;
    constexpr auto byModel = ccMulticameraGradient::eByModel;
    constexpr auto finiteDifferences = ccMulticameraGradient::eFiniteDifferences;
    const struct {
        Defs::ccCalib2DistortionModel model;
        bool uniform;
        ccMulticameraGradient gradient;
    } cases[] = {{Defs::eRadial1Param, false, byModel},
                 {Defs::eRadial1Param, true, byModel},
                 {Defs::eRadialXY2Param, false, byModel},
                 {Defs::eRadialXY2Param, true, byModel},
                 {Defs::eRadial2Param, false, byModel},
                 {Defs::eSinTan, true, byModel},
                 {Defs::eRadial1Param, false, finiteDifferences},
                 {Defs::eRadial1Param, true, finiteDifferences}};
    for (const auto& c : cases) {
        const bool image = cfPlateRigFitsImageError(c.model, c.gradient);
        SCOPED_TRACE(testing::Message() << "model " << c.model << " uniform " << c.uniform
                                        << " image error " << image);
        cctest::RigOptions options;
        options.cameras = 2;
        options.model = c.model;
        options.zRotationPoses = 3;
        options.arbitraryPoses = 4;
        options.partialVisibility = true;
        const cctest::MulticameraWorld world = cctest::makeMulticameraWorld(options);
        const ZeroResidualRig rig = zeroResidualRig(world, c.uniform);
        const ccMulticameraLayout layout(c.model, c.uniform, 2, 3, 4);
        const long n = layout.n;

        std::unique_ptr<ccLevMarSolve> solver;
        ccMulticameraSolverData* data = nullptr;
        if (c.uniform) {
            auto s = std::make_unique<UniformSolver>(n, n, 1e-12, 1e-12, 200, 15, 0.01, 1e-8, 1e20,
                                                     true, true);
            data = &s->data();
            solver = std::move(s);
        } else {
            auto s =
                std::make_unique<Solver>(n, n, 1e-12, 1e-12, 200, 15, 0.01, 1e-8, 1e20, true, true);
            data = &s->data();
            solver = std::move(s);
        }
        ccNMMatrix x;
        cfMulticameraParamsToVector(rig.truth, c.uniform, x, data->cameraUnitValIndices,
                                    data->arbitraryUnitValIndices);
        ASSERT_EQ(x.rows(), n);
        data->model = c.model;
        data->setPlates(rig.zRotationGroups, rig.arbitraryPlates);
        data->gradient = c.gradient;
        const std::vector<bool> recompute = layout.baselineFlags();
        solver->recomputeYVals(recompute);

        const ccNMMatrix y = evaluate(*solver, x, -1);
        ccNMMatrix differences;
        ASSERT_EQ(solver->compJacob(x, y, differences), 0);
        ccNMMatrix J;
        ASSERT_EQ(cfPlateRigSolverGaussNewtonJacobian(*data, layout, x, J), CSYS_STATUS_OK);
        ASSERT_EQ(J.rows(), n);
        ASSERT_EQ(J.cols(), n);

        // The forward differences (the solver's step, 1e-8 relative) agree to about 1e-7 of a
        // column's norm on the strong columns. On the weak ones, the distortion coefficients (norm
        // 1 to 4 against 1e3 for the scales), the rounding floor of y takes over: y at the truth,
        // 0 but for rounding, is about 1e-13 here, which over the step is 1e-5 absolute. The worst
        // entry, in a camera-pose row of a coefficient column, is 4e-6 of its column's norm (a
        // tenfold step cuts it tenfold: rounding, not the Jacobian). The image-error y, differences
        // of the whole error over h = 1e-8, rounds as that error does, which vanishes at a
        // zero-residual fit (see the multi-plate test): the worst entry of these cases is 9e-7 of
        // its column's norm (eRadial1Param by the differences, uniform scale, a coefficient
        // column).
        const double tolerance = 2e-5;
        for (long col = 0; col < n; ++col) {
            double norm = 0.0;
            for (long row = 0; row < n; ++row) {
                norm += differences(row, col) * differences(row, col);
            }
            norm = std::sqrt(norm);
            ASSERT_GT(norm, 0.0) << col;
            for (long row = 0; row < n; ++row) {
                EXPECT_NEAR(J(row, col), differences(row, col), tolerance * norm)
                    << row << ", " << col;
            }
        }

        // The block of an index: its camera (0, 1), else its plate (2 + the plate's number, the
        // Z-rotation plates 1 and 2 first).
        const auto blockOf = [&](long i) {
            const ccPlateRigSelection owner = layout.ownerOf(i);
            return owner.camera >= 0   ? owner.camera
                   : owner.zPlate >= 0 ? 1 + owner.zPlate
                                       : 2 + (layout.nZ - 1) + owner.aPlate;
        };
        const auto sees = [&](long camera, long block) {
            const size_t i = static_cast<size_t>(camera);
            const long plate = block - 2;
            return plate < layout.nZ - 1
                       ? !rig.zRotationGroups[static_cast<size_t>(plate + 1)].first[i].empty()
                       : !rig.arbitraryPlates[static_cast<size_t>(plate - (layout.nZ - 1))][i]
                              .empty();
        };
        // The rig is partial as described: camera 0 misses arbitrary pose 0, camera 1 arbitrary
        // pose 1 (and Z-rotation pose 0, which has no parameters).
        ASSERT_FALSE(sees(0, 4));
        ASSERT_FALSE(sees(1, 5));
        ASSERT_TRUE(rig.zRotationGroups[0].first[1].empty());
        long zeros = 0;
        for (long row = 0; row < n; ++row) {
            for (long col = 0; col < n; ++col) {
                const long a = blockOf(row), b = blockOf(col);
                const bool linked =
                    a == b || (a < 2 && b >= 2 && sees(a, b)) || (b < 2 && a >= 2 && sees(b, a));
                if (!linked) {
                    EXPECT_EQ(J(row, col), 0.0) << row << ", " << col;
                    ++zeros;
                }
            }
        }
        EXPECT_GT(zeros, 0);

        csys_attention_request();
        ccNMMatrix stopped;
        const int32_t status = cfPlateRigSolverGaussNewtonJacobian(*data, layout, x, stopped);
        csys_attention_clear();
        EXPECT_EQ(status, CSYS_STATUS_CANCELLED);
    }
}

// FuncI reports a failure as 0x80000000 rather than throwing: here data that do not match x.
// The image-error models on noisy data, from a start near the truth: the exact evaluation's run
// (judged by the image error) ends at an image error no higher than the run on the central
// differences (judged by |y|) from the same start, where its own gradient has vanished.
TEST(MulticameraSolvers, TheExactImageErrorRunReachesTheMinimum) {
    for (const auto model :
         {Defs::eRadial2Param, Defs::eRadial2ParamProjection, Defs::eLensDistData}) {
        SCOPED_TRACE(testing::Message() << "model " << model);
        cctest::RigOptions options;
        options.cameras = 2;
        options.model = model;
        options.zRotationPoses = 3;
        options.arbitraryPoses = 2;
        options.noisePx = 0.3;
        options.nx = 6;
        options.ny = 5;
        options.pitch = 60.0;
        const cctest::MulticameraWorld world = cctest::makeMulticameraWorld(options);
        const Params start = nearTruth(world);
        const ccMulticameraLayout layout(model, false, 2, 3, 2);
        double error[2] = {};
        double yStart = 0.0, yEnd = 0.0;
        for (const auto gradient :
             {ccMulticameraGradient::eByModel, ccMulticameraGradient::eFiniteDifferences}) {
            Solver solver(layout.n, layout.n, 1e-12, 1e-12, 300, 15, 0.01, 1e-8, 1e20, true, true);
            ccNMMatrix x;
            cfMulticameraParamsToVector(start, false, x, solver.data().cameraUnitValIndices,
                                        solver.data().arbitraryUnitValIndices);
            solver.data().model = model;
            solver.data().gradient = gradient;
            solver.data().setPlates(world.zRotationGroups, world.arbitraryPlates);
            solver.recomputeYVals(layout.baselineFlags());
            solver.blockStructure(layout.cameraParameters(), layout.plateBlockStarts());
            solver.setX(x);
            const bool exact = gradient == ccMulticameraGradient::eByModel;
            if (exact) {
                yStart = maxAbs(evaluate(solver, x, -1));
            }
            solver.minimize();
            const ccPlateRig rig(layout, solver.getX(), solver.data().cameraUnitValIndices,
                                 solver.data().arbitraryUnitValIndices,
                                 solver.data().unpackHeights());
            error[exact ? 0 : 1] = cfPlateRigImageError(rig, solver.data().zRotationViews(),
                                                        solver.data().arbitraryViews(), {});
            if (exact) {
                yEnd = maxAbs(evaluate(solver, solver.getX(), -1));
            }
        }
        EXPECT_LE(error[0], error[1] * (1.0 + 1e-12));
        EXPECT_LT(yEnd, 1e-8 * yStart);
    }
}

TEST(MulticameraSolvers, FuncIReportsFailuresAsAStatus) {
    Solver solver(1, 1, 1e-12, 1e-12, 200, 15, 0.01, 1e-8, 1e20, true, true);
    cctest::RigOptions options;
    const Loaded rig = load(solver, options);
    ccNMMatrix shorter(rig.layout.n - 1, 1);
    shorter.fill(0.0);
    ccNMMatrix y(rig.layout.n - 1, 1);
    EXPECT_EQ(solver.FuncI(shorter, y, -1), static_cast<long>(INT32_MIN));

    // A stop request ends both evaluations (analytic and finite-difference) with the attention
    // check's own status, the whole vector and one parameter's selection alike.
    for (const Defs::ccCalib2DistortionModel model : {Defs::eRadial1Param, Defs::eSinTan}) {
        SCOPED_TRACE(static_cast<int>(model));
        Solver s(1, 1, 1e-12, 1e-12, 200, 15, 0.01, 1e-8, 1e20, true, true);
        cctest::RigOptions modelOptions;
        modelOptions.model = model;
        const Loaded loaded = load(s, modelOptions);
        ccNMMatrix yFull(loaded.layout.n, 1);
        csys_attention_request();
        const long whole = s.FuncI(loaded.x, yFull, -1);
        const long selected = s.FuncI(loaded.x, yFull, loaded.layout.n - 1);
        csys_attention_clear();
        EXPECT_EQ(whole, static_cast<long>(CSYS_STATUS_CANCELLED));
        EXPECT_EQ(selected, static_cast<long>(CSYS_STATUS_CANCELLED));
        EXPECT_EQ(s.FuncI(loaded.x, yFull, -1), 0);
    }
}

}  // namespace
