// The hard-camera benchmark: calibrations on data that none of the library's models fits exactly
// except one. The true camera is a 4000 x 3000 px camera with fx about 2975 px, fy slightly
// different, the principal point off the image centre, no skew, and radial distortion k1, k2
// applied to the undistorted Z = 1 point (x, y) -> (x, y)(1 + k1 r^2 + k2 r^4), the peer's
// two-coefficient model and exactly eRadial2ParamProjection. A 12 x 9 plate of 10 mm pitch is
// seen in views tilted 20 to 45 degrees at distances where it fills a good part of the image;
// view 0 is the Z-rotation pose that defines the world frame, the others arbitrary poses.
// Gaussian noise per axis; every draw comes from fixed seeds.
//
// The image points are rounded to single precision before either side sees them: the peer
// stores its input in single precision, so both fit exactly the same numbers.
//
// Sections (all printed as Markdown tables on stdout, progress on stderr):
//   multicam  every model on the multi-camera entry point with one camera, 3/5/10/20/40 views,
//             sigma 0, 0.1, 0.5, beside the peer's calibrateCamera (k1, k2; k3, p1, p2 fixed)
//   rig       rigs of 2 (20 views) and 4 (30 views) cameras, sigma 0.1, beside the peer's
//             stereoCalibrate (pairwise from camera 0 for 4)
//   single    the single-camera pipelines given the true plate poses, 5 and 10 views
//   bias      focal-length bias over noise seeds: one camera, 40 views, sigma 0.05, 0.1, 0.2,
//             0.5 (independent draws per sigma), on the hard camera (near and far) and on a
//             camera of the eRadial1Param model
//   zrotation plates parallel at known heights (Z-rotation poses only), 2 cameras, 10/30/100
//             views, exact and noisy: the multi-camera entry point and rig pose
//   scale     2-camera rig, 10/100/300 views: multi-camera entry point, rig pose, a problem of
//             Z-rotation plate poses only; time per view and peak memory of a child process
//             (scale-multicam, scale-rigpose, scale-zrotation: one of the three alone)
//   outliers  1 % gross outliers (20 to 50 px) in 20 views, one camera and a rig of 2, sigma
//             0.1: ccal with and without outlier rejection, on the clean data too, beside the
//             peer
//   rig8      (only with --rig8) 8 cameras, 100 views, eLensDistData against eRadial1Param
//
// Run: build/bench/bench_hard_camera_bench [--quick] [--rig8] [--big] [--seeds=N]
//      [--views=3,5,10] [--models=eSinTan,12] [--scale-views=N,M,...]
//      [--sections=multicam,rig,single,zrotation,bias,scale,outliers]
// --quick runs fewer models, cases and seeds, --big adds 1000 views to the scale section,
// --scale-views=N,M,... runs the scale section at those view counts instead, --seeds sets the
// noise seeds per sigma of the bias table (default 40, 8 with --quick), --views and --models pick
// the multicam and single sections' view counts and models.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ccal/calibration_options.h"
#include "ccal/multicamera.h"
#include "ccal/outlier_rejection.h"
#include "ccal/rig_pose.h"
#include "ccal/single_camera.h"
#include "support/synthetic_camera.h"

#ifdef CCAL_BENCH_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "peer_pose.h"
#endif

namespace {

using Defs = cc2XformCalib2Defs;
using Model = Defs::ccCalib2DistortionModel;
using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;

// ---------------------------------------------------------------------------------------------
// The true camera and the peer's camera: the same model (pinhole, k1, k2 on the projection).

struct RadialCamera {
    double fx = 0.0;
    double fy = 0.0;
    double cx = 0.0;
    double cy = 0.0;
    double k1 = 0.0;
    double k2 = 0.0;
    int width = 4000;
    int height = 3000;
    // A truth in one of the library's own models instead (the bias table's radial1 camera): fx,
    // fy, cx, cy then only report its linear part, which the fits are compared with.
    std::shared_ptr<const cctest::SyntheticCamera> libraryTruth;
    std::shared_ptr<const ccPhysicalAtZEquals1FromImageParams> libraryTruthModel;

    // Camera point -> pixel.
    ccVector<2> project(const ccVector<3>& K) const {
        if (libraryTruth) {
            return libraryTruth->imageFromCamera(K);
        }
        const double x = K.x() / K.z();
        const double y = K.y() / K.z();
        const double r2 = x * x + y * y;
        const double d = 1.0 + k1 * r2 + k2 * r2 * r2;
        return ccVector<2>(fx * x * d + cx, fy * y * d + cy);
    }
    // Pixel -> undistorted Z = 1 point: r (1 + k1 r^2 + k2 r^4) = rd solved by Newton's method.
    ccVector<2> unproject(const ccVector<2>& pixel) const {
        if (libraryTruthModel) {
            return libraryTruthModel->warpPoint(pixel);
        }
        const double xd = (pixel.x() - cx) / fx;
        const double yd = (pixel.y() - cy) / fy;
        const double rd = std::hypot(xd, yd);
        if (rd == 0.0) {
            return ccVector<2>(0.0, 0.0);
        }
        double r = rd;
        for (int i = 0; i < 100; ++i) {
            const double r2 = r * r;
            const double f = r * (1.0 + k1 * r2 + k2 * r2 * r2) - rd;
            const double df = 1.0 + 3.0 * k1 * r2 + 5.0 * k2 * r2 * r2;
            const double step = f / df;
            r -= step;
            if (std::fabs(step) < 1e-16) {
                break;
            }
        }
        return ccVector<2>(xd * r / rd, yd * r / rd);
    }
    bool inImage(const ccVector<2>& p, double margin) const {
        return p.x() >= margin && p.y() >= margin && p.x() <= width - 1 - margin &&
               p.y() <= height - 1 - margin;
    }
    // The library's model of this camera (exactly eRadial2ParamProjection without skew).
    ccPhysicalAtZEquals1FromImageParams libraryModel() const {
        if (libraryTruthModel) {
            return *libraryTruthModel;
        }
        cctest::SyntheticCamera s;
        s.fx = fx;
        s.fy = fy;
        s.skew = 0.0;
        s.principalPoint = ccVector<2>(cx, cy);
        s.width = width;
        s.height = height;
        s.model = Defs::eRadial2ParamProjection;
        s.coefficients = {k1, k2};
        return s.libraryModel();
    }
};

// Camera c of a rig: the hard camera, each further camera a little different.
RadialCamera hardCamera(int c) {
    RadialCamera cam;
    cam.fx = 2975.0 * (1.0 + 0.006 * c);
    cam.fy = 2968.5 * (1.0 + 0.006 * c);
    cam.cx = 2043.7 - 11.0 * c;
    cam.cy = 1478.2 + 7.0 * c;
    cam.k1 = -0.105 + 0.004 * c;
    cam.k2 = 0.062 - 0.002 * c;
    return cam;
}

// The same linear part with one radial coefficient of the library's eRadial1Param model (k =
// 0.08, its centre of expansion about 15 px from the principal point): data that model fits
// exactly, on the analytic ray-space path of the multi-camera flow.
RadialCamera radial1Camera(int c) {
    RadialCamera cam = hardCamera(c);
    auto truth = std::make_shared<cctest::SyntheticCamera>(cctest::makeCamera(Defs::eRadial1Param));
    truth->fx = cam.fx;
    truth->fy = cam.fy;
    truth->skew = 0.0;
    truth->principalPoint = ccVector<2>(cam.cx, cam.cy);
    truth->width = cam.width;
    truth->height = cam.height;
    truth->coefficients = {0.08};
    truth->centreOfExpansion = ccVector<2>(0.004, -0.003);
    cam.k1 = cam.k2 = NAN;
    cam.libraryTruthModel =
        std::make_shared<const ccPhysicalAtZEquals1FromImageParams>(truth->libraryModel());
    cam.libraryTruth = truth;
    return cam;
}

// ---------------------------------------------------------------------------------------------
// Geometry.

ccMatrix<3> rotation(const ccVector<3>& rotationVector) {
    return cctest::makeRigid(rotationVector, ccVector<3>()).matrix();
}

// The rig -> camera pose of a camera at `position` (rig frame) looking at `target`.
ccXform<3> lookAt(const ccVector<3>& position, const ccVector<3>& target) {
    const ccVector<3> z = (target - position).unit();
    const ccVector<3> x = ccVector<3>(0.0, 1.0, 0.0).cross(z).unit();
    const ccVector<3> y = z.cross(x);
    const ccMatrix<3> R(x.x(), x.y(), x.z(), y.x(), y.y(), y.z(), z.x(), z.y(), z.z());
    return ccXform<3>(R, R * (ccVector<3>() - position));
}

using Views = std::vector<std::vector<std::vector<ccCrspPairWeighted>>>;  // [view][camera]

struct Problem {
    std::vector<RadialCamera> cameras;
    std::vector<ccXform<3>> worldToCamera;  // the world is the frame of view 0's plate
    std::vector<ccXform<3>> plateToWorld;   // one per view
    bool zRotationOnly = false;             // every view a Z-rotation pose (parallel plates)
    Views views;
    double sigma = 0.0;
    double workingDistance = 0.0;  // the depth at which the mapping error is measured
    size_t observations = 0;
};

struct ProblemShape {
    int cameras = 1;
    int views = 10;
    double sigma = 0.1;
    uint64_t geometrySeed = 1;
    uint64_t noiseSeed = 101;
    bool zRotationOnly = false;
    double distanceScale = 1.0;  // the plate's distances scaled (2.5: it fills about a fifth)
    bool radial1Truth = false;   // the cameras of radial1Camera instead of hardCamera
};

const std::vector<ccVector<3>>& plate() {
    static const std::vector<ccVector<3>> points = cctest::makePlateGrid(12, 9, 10.0);
    return points;
}

// The cameras of a rig of n: camera 0 at the origin of the rig frame, the others beside it (a
// row of up to 4, a second row for more), all turned towards one point 190 mm ahead.
std::vector<ccXform<3>> rigPoses(int n) {
    std::vector<ccXform<3>> poses;
    const double baseline = 18.0;
    for (int c = 0; c < n; ++c) {
        const ccVector<3> position(baseline * (c % 4), baseline * (c / 4), 0.0);
        const ccVector<3> centre(baseline * 0.5 * (std::min(n, 4) - 1),
                                 baseline * 0.5 * ((n - 1) / 4), 190.0);
        poses.push_back(n == 1 ? ccXform<3>(ccMatrix<3>(1, 0, 0, 0, 1, 0, 0, 0, 1), ccVector<3>())
                               : lookAt(position, centre));
    }
    return poses;
}

Problem makeProblem(const ProblemShape& shape) {
    Problem p;
    p.sigma = shape.sigma;
    p.zRotationOnly = shape.zRotationOnly;
    for (int c = 0; c < shape.cameras; ++c) {
        p.cameras.push_back(shape.radial1Truth ? radial1Camera(c) : hardCamera(c));
    }
    const std::vector<ccXform<3>> rigToCamera = rigPoses(shape.cameras);
    // Single cameras see the plate closer (it fills more of the image); a rig's cameras must all
    // see it whole.
    const double nearest = shape.distanceScale * (shape.cameras == 1 ? 125.0 : 175.0);
    const double farthest = shape.distanceScale * (shape.cameras == 1 ? 210.0 : 260.0);
    ccRandomUniform uniform(shape.geometrySeed);
    const ccMatrix<3> tableTilt = rotation(ccVector<3>(0.45, 0.25, 0.0));  // Z-rotation-only
    std::vector<ccXform<3>> plateToRig;
    double depthSum = 0.0;
    while (static_cast<int>(plateToRig.size()) < shape.views) {
        ccMatrix<3> R;
        const double spin = uniform.next(-M_PI, M_PI);
        if (shape.zRotationOnly) {
            R = tableTilt * rotation(ccVector<3>(0.0, 0.0, spin));
        } else {
            const double tilt = uniform.next(20.0, 45.0) * M_PI / 180.0;
            const double axis = uniform.next(-M_PI, M_PI);
            R = rotation(ccVector<3>(tilt * std::cos(axis), tilt * std::sin(axis), 0.0)) *
                rotation(ccVector<3>(0.0, 0.0, spin));
        }
        const RadialCamera& cam0 = p.cameras[0];
        const ccVector<2> pixel(uniform.next(0.2, 0.8) * cam0.width,
                                uniform.next(0.2, 0.8) * cam0.height);
        const double depth = uniform.next(nearest, farthest);
        const ccVector<2> ray = cam0.unproject(pixel);
        const ccXform<3> pose = rigToCamera[0].inverse() *
                                ccXform<3>(R, ccVector<3>(ray.x() * depth, ray.y() * depth, depth));
        bool visible = true;
        for (int c = 0; c < shape.cameras && visible; ++c) {
            const ccXform<3> toCamera = rigToCamera[static_cast<size_t>(c)] * pose;
            for (const ccVector<3>& P : plate()) {
                const ccVector<3> K = toCamera * P;
                if (K.z() <= 0.0 || !p.cameras[static_cast<size_t>(c)].inImage(
                                        p.cameras[static_cast<size_t>(c)].project(K), 10.0)) {
                    visible = false;
                    break;
                }
            }
        }
        if (visible) {
            plateToRig.push_back(pose);
            depthSum += depth;
        }
    }
    p.workingDistance = depthSum / shape.views;
    for (int c = 0; c < shape.cameras; ++c) {
        p.worldToCamera.push_back(rigToCamera[static_cast<size_t>(c)] * plateToRig[0]);
    }
    for (const ccXform<3>& pose : plateToRig) {
        p.plateToWorld.push_back(plateToRig[0].inverse() * pose);
    }
    cctest::GaussianNoise noise(shape.noiseSeed);
    for (int v = 0; v < shape.views; ++v) {
        std::vector<std::vector<ccCrspPairWeighted>> perCamera;
        for (int c = 0; c < shape.cameras; ++c) {
            const ccXform<3> toCamera =
                p.worldToCamera[static_cast<size_t>(c)] * p.plateToWorld[static_cast<size_t>(v)];
            std::vector<ccCrspPairWeighted> list;
            for (const ccVector<3>& P : plate()) {
                const ccVector<2> u =
                    p.cameras[static_cast<size_t>(c)].project(toCamera * P) + noise.next2(p.sigma);
                // Single precision, as the peer stores it.
                list.emplace_back(ccVector<2>(static_cast<float>(u.x()), static_cast<float>(u.y())),
                                  P, 1.0);
            }
            p.observations += list.size();
            perCamera.push_back(list);
        }
        p.views.push_back(perCamera);
    }
    return p;
}

// ---------------------------------------------------------------------------------------------
// A fitted rig, whoever fitted it, and its errors against the truth.

struct Fit {
    std::vector<std::function<ccVector<2>(const ccVector<3>&)>> project;  // camera point -> px
    std::vector<ccXform<3>> worldToCamera;
    std::vector<ccXform<3>> plateToWorld;  // one per view
    std::vector<ccVector<2>> focal;        // per camera (fx, fy)
    std::vector<ccVector<2>> principalPoint;
    // The RMS the method reports itself. The peer's rig calibration returns no per-view poses:
    // its RMS is the one it reports (its pairs' mean), our poses composed from camera 0's would
    // overstate it.
    double ownRmsPx = NAN;
    bool rmsIsOwn = false;
};

struct Errors {
    double rmsPx = NAN;        // over every observation of every camera
    double focalPx = NAN;      // largest |f - f_true| over cameras and both axes
    double principalPx = NAN;  // largest principal point distance over cameras
    double mappingPx = NAN;    // largest mapping difference over the image, all cameras
};

double rmsOf(const Problem& p,
             const std::vector<std::function<ccVector<2>(const ccVector<3>&)>>& project,
             const std::vector<ccXform<3>>& worldToCamera,
             const std::vector<ccXform<3>>& plateToWorld) {
    double sum = 0.0;
    for (size_t v = 0; v < p.views.size(); ++v) {
        for (size_t c = 0; c < p.cameras.size(); ++c) {
            const ccXform<3> toCamera = worldToCamera[c] * plateToWorld[v];
            for (const ccCrspPairWeighted& o : p.views[v][c]) {
                sum += (project[c](toCamera * o.physical3D()) - o.image()).squaredLength();
            }
        }
    }
    return std::sqrt(sum / static_cast<double>(p.observations));
}

// The RMS of the true parameters on the noisy data: the floor a correct fit reaches or beats.
double truthRms(const Problem& p) {
    std::vector<std::function<ccVector<2>(const ccVector<3>&)>> project;
    for (const RadialCamera& cam : p.cameras) {
        project.push_back([cam](const ccVector<3>& K) { return cam.project(K); });
    }
    return rmsOf(p, project, p.worldToCamera, p.plateToWorld);
}

Errors errorsOf(const Problem& p, const Fit& fit) {
    Errors e;
    e.rmsPx = rmsOf(p, fit.project, fit.worldToCamera, fit.plateToWorld);
    e.focalPx = e.principalPx = e.mappingPx = 0.0;
    for (size_t c = 0; c < p.cameras.size(); ++c) {
        const RadialCamera& truth = p.cameras[c];
        e.focalPx = std::max({e.focalPx, std::fabs(fit.focal[c].x() - truth.fx),
                              std::fabs(fit.focal[c].y() - truth.fy)});
        e.principalPx = std::max(
            e.principalPx, (fit.principalPoint[c] - ccVector<2>(truth.cx, truth.cy)).length());
        // A world point seen by the true camera at a pixel of a 21 x 16 grid, at the working
        // distance: where the fitted camera sees it.
        const ccXform<3> cameraToWorld = p.worldToCamera[c].inverse();
        for (int j = 0; j < 16; ++j) {
            for (int i = 0; i < 21; ++i) {
                const ccVector<2> pixel((truth.width - 1) * i / 20.0,
                                        (truth.height - 1) * j / 15.0);
                const ccVector<2> ray = truth.unproject(pixel);
                const ccVector<3> W =
                    cameraToWorld * (ccVector<3>(ray.x(), ray.y(), 1.0) * p.workingDistance);
                const ccVector<2> fitted = fit.project[c](fit.worldToCamera[c] * W);
                e.mappingPx = std::max(e.mappingPx, (fitted - pixel).length());
            }
        }
    }
    if (!std::isfinite(e.mappingPx)) {
        e.mappingPx = NAN;
    }
    return e;
}

// ---------------------------------------------------------------------------------------------
// ccal.

std::string modelName(Model m) {
    switch (m) {
        case Defs::eRadial1Param:
            return "eRadial1Param";
        case Defs::eRadial2Param:
            return "eRadial2Param";
        case Defs::eRadial2ParamProjection:
            return "eRadial2ParamProjection";
        case Defs::eRadialXY2Param:
            return "eRadialXY2Param";
        case Defs::eLensDistData:
            return "eLensDistData";
        case Defs::eSinTan:
            return "eSinTan";
        default:
            return "model " + std::to_string(static_cast<int>(m));
    }
}

const std::vector<Model>& allModels() {
    static const std::vector<Model> models = {Defs::eRadial1Param,           Defs::eRadial2Param,
                                              Defs::eRadial2ParamProjection, Defs::eRadialXY2Param,
                                              Defs::eLensDistData,           Defs::eSinTan};
    return models;
}

std::function<ccVector<2>(const ccVector<3>&)> projector(
    const ccPhysicalAtZEquals1FromImageParams& model) {
    return [model](const ccVector<3>& K) {
        return model.invWarpPoint(ccVector<2>(K.x() / K.z(), K.y() / K.z()));
    };
}

// The library's plate poses in view order: view 0 and, for a Z-rotation-only problem, every
// view is a Z-rotation pose; otherwise views 1 ... are the arbitrary poses.
Fit fitOf(const Params& params, bool zRotationOnly) {
    Fit fit;
    for (size_t c = 0; c < params.physicalAtZEquals1FromImageParams().size(); ++c) {
        const ccPhysicalAtZEquals1FromImageParams& model =
            params.physicalAtZEquals1FromImageParams()[c];
        fit.project.push_back(projector(model));
        fit.worldToCamera.push_back(params.cameraPoseInverses()[c].xform());
        const ccCalib2ParamsIntrinsic in = model.computeParamsIntrinsic();
        fit.focal.push_back(in.scale());
        fit.principalPoint.push_back(in.translation());
    }
    for (const cc3ZRotationXform& pose : params.calibrationPlatePoses()) {
        fit.plateToWorld.push_back(pose.xform());
    }
    if (!zRotationOnly) {
        for (const cc3QuaternionXform& pose : params.arbitraryCalibrationPlatePoses()) {
            fit.plateToWorld.push_back(pose.xform());
        }
    }
    return fit;
}

ccMulticameraZRotationGroupsWeighted zRotationGroups(const Problem& p) {
    ccMulticameraZRotationGroupsWeighted groups;
    const size_t n = p.zRotationOnly ? p.views.size() : 1;
    for (size_t v = 0; v < n; ++v) {
        groups.emplace_back(p.views[v], p.plateToWorld[v].translation().z());
    }
    return groups;
}

ccMulticameraArbitraryPlatesWeighted arbitraryPlates(const Problem& p) {
    if (p.zRotationOnly) {
        return {};
    }
    return ccMulticameraArbitraryPlatesWeighted(p.views.begin() + 1, p.views.end());
}

// One estimator of a rig: a name and a call that fits the problem (throws on failure). An
// estimator that does not exist yet has no call and prints "n/a".
struct Estimator {
    std::string name;
    std::function<Fit(const Problem&)> fit;
};

// The multi-camera entry point as the library defines it (the ray-space refinement for the
// ray-space models).
Fit ccalMulticamera(Model model, const Problem& p) {
    const ccMulticameraZRotationGroupsWeighted z = zRotationGroups(p);
    const ccMulticameraArbitraryPlatesWeighted a = arbitraryPlates(p);
    Params params;
    std::vector<double> rmsZ, maxZ, rmsA, maxA;
    cfCalibrateMultiplateMulticameraZRotationAndArbitrary(model, z, a, params, rmsZ, maxZ, rmsA,
                                                          maxA);
    return fitOf(params, p.zRotationOnly);
}

// The options overload of the same flow.
Fit ccalWithOptions(Model model, const Problem& p, const ccCalibrationOptions& options) {
    const ccMulticameraZRotationGroupsWeighted z = zRotationGroups(p);
    const ccMulticameraArbitraryPlatesWeighted a = arbitraryPlates(p);
    Params params;
    std::vector<double> rmsZ, maxZ, rmsA, maxA;
    cfCalibrateMultiplateMulticameraZRotationAndArbitrary(model, z, a, params, rmsZ, maxZ, rmsA,
                                                          maxA, options);
    return fitOf(params, p.zRotationOnly);
}

// The same flow, then the image-objective stage (the weighted image error, exact).
Fit ccalMulticameraImageObjective(Model model, const Problem& p) {
    ccCalibrationOptions options;
    options.objective = ccCalibrationObjective::eImage;
    return ccalWithOptions(model, p, options);
}

// The single-camera pipeline, given the true plate poses (the world frame is view 0's plate).
Fit ccalSingleCamera(Model model, const Problem& p) {
    std::vector<ccWeightedCorrespondence2D3D> V;
    std::vector<std::vector<ccCrspPairWeighted>> plates;
    for (size_t v = 0; v < p.views.size(); ++v) {
        for (const ccCrspPairWeighted& o : p.views[v][0]) {
            V.push_back({{o.image(), p.plateToWorld[v] * o.physical3D()}, o.weight()});
        }
        plates.push_back(p.views[v][0]);
    }
    ccCameraCalibrationParams out;
    cfComputeCalibrationSingleCamera_internal(model, V, plates, p.plateToWorld, out);
    Fit fit;
    fit.project.push_back(projector(out.physicalAtZEquals1FromImageParams()));
    fit.worldToCamera.push_back(out.cameraPoseInverse().xform());
    fit.plateToWorld = p.plateToWorld;
    const ccCalib2ParamsIntrinsic in =
        out.physicalAtZEquals1FromImageParams().computeParamsIntrinsic();
    fit.focal.push_back(in.scale());
    fit.principalPoint.push_back(in.translation());
    return fit;
}

// Rig pose with the true intrinsics: camera poses and plate poses only.
Fit ccalRigPose(const Problem& p) {
    std::vector<ccPhysicalAtZEquals1FromImageParams> intrinsics;
    for (const RadialCamera& cam : p.cameras) {
        intrinsics.push_back(cam.libraryModel());
    }
    Params params;
    cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(intrinsics, zRotationGroups(p),
                                                           arbitraryPlates(p), params);
    return fitOf(params, p.zRotationOnly);
}

// ---------------------------------------------------------------------------------------------
// The peer.

#ifdef CCAL_BENCH_HAVE_OPENCV

constexpr int kPeerFlags = cv::CALIB_FIX_K3 | cv::CALIB_ZERO_TANGENT_DIST;

struct PeerData {
    std::vector<std::vector<cv::Point3f>> object;
    std::vector<std::vector<std::vector<cv::Point2f>>> image;  // [camera][view]
};

PeerData peerData(const Problem& p) {
    PeerData d;
    d.image.resize(p.cameras.size());
    for (size_t v = 0; v < p.views.size(); ++v) {
        std::vector<cv::Point3f> object;
        for (const ccVector<3>& P : plate()) {
            object.emplace_back(static_cast<float>(P.x()), static_cast<float>(P.y()), 0.0f);
        }
        d.object.push_back(object);
        for (size_t c = 0; c < p.cameras.size(); ++c) {
            std::vector<cv::Point2f> image;
            for (const ccCrspPairWeighted& o : p.views[v][c]) {
                image.emplace_back(static_cast<float>(o.image().x()),
                                   static_cast<float>(o.image().y()));
            }
            d.image[c].push_back(image);
        }
    }
    return d;
}

RadialCamera peerCamera(const cv::Mat& K, const cv::Mat& dist) {
    RadialCamera cam;
    cam.fx = K.at<double>(0, 0);
    cam.fy = K.at<double>(1, 1);
    cam.cx = K.at<double>(0, 2);
    cam.cy = K.at<double>(1, 2);
    cam.k1 = dist.at<double>(0);
    cam.k2 = dist.at<double>(1);
    return cam;
}

void addCamera(Fit& fit, const RadialCamera& cam, const ccXform<3>& worldToCamera) {
    fit.project.push_back([cam](const ccVector<3>& K) { return cam.project(K); });
    fit.worldToCamera.push_back(worldToCamera);
    fit.focal.emplace_back(cam.fx, cam.fy);
    fit.principalPoint.emplace_back(cam.cx, cam.cy);
}

// calibrateCamera for each camera (its view 0 pose is the camera's pose in the world); for a rig,
// stereoCalibrate of camera 0 with every other camera (the intrinsics as a guess), camera c's
// pose from camera 0's and the pair's relative pose, camera 0's intrinsics from the first pair.
// The plate poses are camera 0's calibrateCamera poses.
Fit peerCalibrate(const Problem& p, const PeerData& d) {
    const cv::Size size(p.cameras[0].width, p.cameras[0].height);
    const size_t n = p.cameras.size();
    std::vector<cv::Mat> K(n), dist(n);
    std::vector<ccXform<3>> viewPose0;
    double ownRms = 0.0;
    for (size_t c = 0; c < n; ++c) {
        std::vector<cv::Mat> rvecs, tvecs;
        ownRms = cv::calibrateCamera(d.object, d.image[c], size, K[c], dist[c], rvecs, tvecs,
                                     kPeerFlags);
        if (c == 0) {
            for (size_t v = 0; v < rvecs.size(); ++v) {
                viewPose0.push_back(ccbench::fromPeerPose(rvecs[v], tvecs[v]));
            }
        }
    }
    std::vector<ccXform<3>> fromCamera0(
        n, ccXform<3>(ccMatrix<3>(1, 0, 0, 0, 1, 0, 0, 0, 1), ccVector<3>()));
    cv::Mat K0 = K[0].clone(), dist0 = dist[0].clone();
    if (n > 1) {
        ownRms = 0.0;
        for (size_t c = 1; c < n; ++c) {
            cv::Mat K0c = K[0].clone(), dist0c = dist[0].clone();
            cv::Mat R, T, E, F;
            ownRms +=
                cv::stereoCalibrate(d.object, d.image[0], d.image[c], K0c, dist0c, K[c], dist[c],
                                    size, R, T, E, F, kPeerFlags | cv::CALIB_USE_INTRINSIC_GUESS) /
                static_cast<double>(n - 1);
            fromCamera0[c] = ccbench::fromPeerPose(R, T);
            if (c == 1) {
                K0 = K0c;
                dist0 = dist0c;
            }
        }
    }
    Fit fit;
    for (size_t c = 0; c < n; ++c) {
        addCamera(fit, peerCamera(c == 0 ? K0 : K[c], c == 0 ? dist0 : dist[c]),
                  fromCamera0[c] * viewPose0[0]);
    }
    for (const ccXform<3>& pose : viewPose0) {
        fit.plateToWorld.push_back(viewPose0[0].inverse() * pose);
    }
    fit.ownRmsPx = ownRms;
    fit.rmsIsOwn = n > 1;
    return fit;
}

#endif

// ---------------------------------------------------------------------------------------------
// Runs and rows.

void progress(const std::string& what) {
    std::fprintf(stderr, "[hard-camera] %s\n", what.c_str());
    std::fflush(stderr);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Run {
    bool ok = false;
    std::string error;
    double seconds = NAN;
    Errors errors;
    double ownRmsPx = NAN;
};

// One timed fit: once, and again up to 3 (under 1 s) or 5 (under 0.1 s) runs for the median.
Run timedRun(const Problem& p, const std::function<Fit(const Problem&)>& fit, bool repeat) {
    Run run;
    std::vector<double> times;
    try {
        std::optional<Fit> result;
        for (int k = 0; k < 5; ++k) {
            const auto t0 = std::chrono::steady_clock::now();
            result = fit(p);
            times.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            const double first = times.front();
            if (!repeat || (k == 0 && first >= 1.0) || (k == 2 && first >= 0.1)) {
                break;
            }
        }
        run.seconds = median(times);
        run.errors = errorsOf(p, *result);
        run.ownRmsPx = result->ownRmsPx;
        if (result->rmsIsOwn) {
            run.errors.rmsPx = result->ownRmsPx;
        } else if (!std::isnan(result->ownRmsPx) &&
                   std::fabs(result->ownRmsPx - run.errors.rmsPx) > 1e-6) {
            progress("warning: the method's own RMS " + std::to_string(result->ownRmsPx) +
                     " differs from the one measured here " + std::to_string(run.errors.rmsPx));
        }
        run.ok = true;
    } catch (const std::exception& e) {
        run.error = e.what();
    }
    return run;
}

std::string fmt(const char* format, double value) {
    if (std::isnan(value)) {
        return "n/a";
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

struct Options {
    bool quick = false;
    bool rig8 = false;
    bool big = false;
    int seeds = 0;                // 0: 40, or 8 with --quick
    std::vector<int> scaleViews;  // --scale-views: the scale section's view counts instead
    std::set<std::string> sections = {"multicam", "rig",   "single",  "zrotation",
                                      "bias",     "scale", "outliers"};
    std::vector<int> views;     // the multicam and single sections' view counts (empty: default)
    std::vector<Model> models;  // the multicam and single sections' models (empty: default)
};

// A table row of one method on one case, with the ratios against the peer's run of that case.
void printRow(const std::string& problem, const std::string& who, const Run& r, const Run* peer) {
    if (!r.ok) {
        std::printf("| %s | %s | failed: %s | | | | | | |\n", problem.c_str(), who.c_str(),
                    r.error.c_str());
        std::fflush(stdout);
        return;
    }
    std::string ratio = "", drms = "";
    if (peer != nullptr && peer->ok) {
        ratio = fmt("%.2f", r.seconds / peer->seconds);
        drms = fmt("%+.9f", r.errors.rmsPx - peer->errors.rmsPx);
    }
    std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", problem.c_str(), who.c_str(),
                fmt(r.seconds < 0.1 ? "%.4f" : "%.3f", r.seconds).c_str(),
                fmt("%.6f", r.errors.rmsPx).c_str(), fmt("%.3f", r.errors.focalPx).c_str(),
                fmt("%.3f", r.errors.principalPx).c_str(), fmt("%.3f", r.errors.mappingPx).c_str(),
                ratio.c_str(), drms.c_str());
    std::fflush(stdout);
}

void printHeader(const std::string& title) {
    std::printf("\n### %s\n\n", title.c_str());
    std::printf(
        "| case | method | time (s) | RMS (px) | max abs df (px) | principal point error (px) | "
        "mapping error (px) | time / peer | RMS - peer RMS (px) |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|\n");
}

Run peerRun(const Problem& p) {
#ifdef CCAL_BENCH_HAVE_OPENCV
    const PeerData d = peerData(p);
    return timedRun(
        p, [&d](const Problem& q) { return peerCalibrate(q, d); }, true);
#else
    (void)p;
    Run r;
    r.error = "OpenCV not found";
    return r;
#endif
}

std::string peerName(size_t cameras) {
    return cameras == 1 ? "OpenCV calibrateCamera"
                        : (cameras == 2 ? "OpenCV stereoCalibrate" : "OpenCV pairwise stereo");
}

std::string caseName(const Problem& p, int views) {
    char buffer[96];
    std::snprintf(
        buffer, sizeof buffer, "%s%d views, sigma %g (truth RMS %.4f)",
        p.cameras.size() > 1 ? (std::to_string(p.cameras.size()) + " cameras, ").c_str() : "",
        views, p.sigma, truthRms(p));
    return buffer;
}

// One case: the peer's run, then ccal's with each model, a row each with the ratios to the peer.
// repeat: time short runs several times (the slow single-camera pipelines run once).
void compareCase(const Problem& p, int views, const std::vector<Model>& models,
                 const std::string& label, Fit (*calibrate)(Model, const Problem&), bool repeat) {
    const std::string name = caseName(p, views);
    progress(name);
    const Run peer = peerRun(p);
    for (Model m : models) {
        progress("  " + label + modelName(m));
        printRow(name, label + modelName(m),
                 timedRun(
                     p, [m, calibrate](const Problem& q) { return calibrate(m, q); }, repeat),
                 &peer);
    }
    printRow(name, peerName(p.cameras.size()), peer, nullptr);
}

void multicamSection(const Options& o) {
    printHeader("One camera, the multi-camera entry point, every model");
    const std::vector<int> viewCounts =
        !o.views.empty() ? o.views
                         : (o.quick ? std::vector<int>{5, 20} : std::vector<int>{3, 5, 10, 20, 40});
    const std::vector<double> sigmas =
        o.quick ? std::vector<double>{0.1} : std::vector<double>{0.0, 0.1, 0.5};
    const std::vector<Model> models =
        !o.models.empty()
            ? o.models
            : (o.quick ? std::vector<Model>{Defs::eRadial1Param, Defs::eRadial2ParamProjection}
                       : allModels());
    for (int views : viewCounts) {
        for (double sigma : sigmas) {
            compareCase(makeProblem({.cameras = 1, .views = views, .sigma = sigma}), views, models,
                        "ccal ", ccalMulticamera, true);
        }
    }
}

void rigSection(const Options& o) {
    printHeader(
        "Rigs, the multi-camera entry point (RMS over all cameras; the peer's is its own, the "
        "mean over its pairs)");
    const std::vector<Model> models =
        !o.models.empty()
            ? o.models
            : (o.quick ? std::vector<Model>{Defs::eRadial2ParamProjection} : allModels());
    struct Case {
        int cameras, views;
    };
    for (const Case& c : {Case{2, 20}, Case{4, 30}}) {
        compareCase(makeProblem({.cameras = c.cameras, .views = c.views, .sigma = 0.1}), c.views,
                    models, "ccal ", ccalMulticamera, true);
    }
}

void singleSection(const Options& o) {
    printHeader("One camera, the single-camera pipeline given the true plate poses");
    const std::vector<Model> models =
        !o.models.empty() ? o.models
        : o.quick         ? std::vector<Model>{Defs::eRadial2ParamProjection}
                          : std::vector<Model>{Defs::eRadial1Param, Defs::eRadial2ParamProjection,
                                               Defs::eRadial2Param};
    const std::vector<int> viewCounts =
        !o.views.empty() ? o.views : (o.quick ? std::vector<int>{5} : std::vector<int>{5, 10});
    for (int views : viewCounts) {
        compareCase(makeProblem({.cameras = 1, .views = views, .sigma = 0.1}), views, models,
                    "ccal single-camera ", ccalSingleCamera, false);
    }
}

void rig8Section() {
    printHeader("8 cameras, 100 views, the multi-camera entry point");
    const Problem p = makeProblem({.cameras = 8, .views = 100, .sigma = 0.1});
    const std::string name = caseName(p, 100);
    for (Model m : {Defs::eRadial1Param, Defs::eLensDistData}) {
        progress(name + " " + modelName(m));
        printRow(name, "ccal " + modelName(m),
                 timedRun(
                     p, [m](const Problem& q) { return ccalMulticamera(m, q); }, false),
                 nullptr);
    }
}

// The noise levels of the bias table, each with noise draws of its own.
const std::vector<double> kBiasSigmas = {0.05, 0.1, 0.2, 0.5};

// The focal-length bias of each estimator over noise seeds on one geometry.
// The estimators of the bias table for a model: ccal's default flow (the ray-space
// error at Z = 1 for eRadial1Param, eRadialXY2Param; the image error for
// the others), the image-objective stage after it, and the peer last.
std::vector<Estimator> biasEstimators(Model m) {
    const bool ray = m == Defs::eRadial1Param || m == Defs::eRadialXY2Param;
    std::vector<Estimator> estimators = {
        {"ccal " + modelName(m) + ", the default flow (" +
             (ray ? std::string("ray objective") : std::string("image error")) + ")",
         [m](const Problem& p) { return ccalMulticamera(m, p); }},
        {"ccal " + modelName(m) + ", image objective stage",
         [m](const Problem& p) { return ccalMulticameraImageObjective(m, p); }},
    };
#ifdef CCAL_BENCH_HAVE_OPENCV
    estimators.push_back(
        {"OpenCV calibrateCamera", [](const Problem& p) { return peerCalibrate(p, peerData(p)); }});
#endif
    return estimators;
}

void biasSection(const Options& o) {
    std::printf("\n### Focal-length bias: one camera, 40 views, %d noise seeds per sigma\n\n",
                o.seeds);
    std::printf(
        "k1,k2 near: the hard camera, the plate 125 to 210 mm away (it fills about half the image "
        "width); far: 2.5 times as far (about a fifth); radial1 near: the same linear part with "
        "the eRadial1Param distortion (k = 0.08, centre of expansion 15 px off), fitted by that "
        "model.\n\n");
    std::printf(
        "| camera, views | sigma (px) | estimator | mean fx - fx_true (px) | standard error (px) | "
        "mean / SE | mean fy - fy_true (px) | standard error (px) | mean fx - peer's fx, same "
        "seed (px) | standard error (px) | failures |\n");
    std::printf("|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    auto meanSe = [](const std::vector<double>& x) {
        double n = 0.0, mean = 0.0, var = 0.0;
        for (double v : x) {
            if (!std::isnan(v)) {
                n += 1.0;
                mean += v;
            }
        }
        mean /= n;
        for (double v : x) {
            if (!std::isnan(v)) {
                var += (v - mean) * (v - mean) / (n - 1.0);
            }
        }
        return std::make_pair(mean, std::sqrt(var / n));
    };
    struct BiasCase {
        const char* where;
        double distanceScale;
        bool radial1Truth;
        Model model;
        double sigma;
    };
    std::vector<BiasCase> cases;
    for (const BiasCase& c : {BiasCase{"k1,k2 near", 1.0, false, Defs::eRadial2ParamProjection, 0},
                              BiasCase{"k1,k2 far", 2.5, false, Defs::eRadial2ParamProjection, 0},
                              BiasCase{"radial1 near", 1.0, true, Defs::eRadial1Param, 0}}) {
        for (const double sigma : kBiasSigmas) {
            cases.push_back(c);
            cases.back().sigma = sigma;
        }
    }
    // Every row's mean focal-length error and its standard error, per camera and estimator. Each
    // sigma has draws of its own, so the rows are independent samples: the mean error is
    // c + b sigma^2 + ... (c: the noise-free error, a model mismatch; the noise-linear term of a
    // seed has mean zero), and b, fitted through the rows, is the bias per px^2 of noise.
    struct Series {
        std::string where, name;
        std::vector<double> sigmas;
        std::vector<double> mean, se;  // [sigma]
    };
    std::vector<Series> series;
    for (const BiasCase& c : cases) {
        const char* where = c.where;
        const double sigma = c.sigma;
        const std::vector<Estimator> estimators = biasEstimators(c.model);
        // dfx[e][s], dfy[e][s]: estimator e on noise seed s (not a number when it failed). Every
        // estimator sees the same draws, so that the differences between them are sharp.
        const size_t n = estimators.size();
        std::vector<std::vector<double>> dfx(n), dfy(n);
        std::vector<int> failures(n, 0);
        // Seeds of their own per sigma: the same draws scaled would make every row's mean the
        // same multiple of its standard error, one fluctuation repeated rather than a sample.
        const uint64_t sigmaIndex = static_cast<uint64_t>(
            std::find(kBiasSigmas.begin(), kBiasSigmas.end(), sigma) - kBiasSigmas.begin());
        for (int s = 0; s < o.seeds; ++s) {
            progress(std::string("bias ") + where + " sigma " + std::to_string(sigma) + " seed " +
                     std::to_string(s));
            const Problem p =
                makeProblem({.cameras = 1,
                             .views = 40,
                             .sigma = sigma,
                             .noiseSeed = 1000 + 100000 * sigmaIndex + static_cast<uint64_t>(s),
                             .distanceScale = c.distanceScale,
                             .radial1Truth = c.radial1Truth});
            for (size_t e = 0; e < n; ++e) {
                double x = NAN, y = NAN;
                if (estimators[e].fit) {
                    try {
                        const Fit fit = estimators[e].fit(p);
                        x = fit.focal[0].x() - p.cameras[0].fx;
                        y = fit.focal[0].y() - p.cameras[0].fy;
                    } catch (const std::exception&) {
                        ++failures[e];
                    }
                }
                dfx[e].push_back(x);
                dfy[e].push_back(y);
            }
        }
        const bool havePeer = n > 2;
        for (size_t e = 0; e < n; ++e) {
            if (!estimators[e].fit) {
                std::printf("| %s | %g | %s | n/a | n/a | n/a | n/a | n/a | n/a | n/a | |\n", where,
                            sigma, estimators[e].name.c_str());
                continue;
            }
            const auto [mx, sx] = meanSe(dfx[e]);
            const auto [my, sy] = meanSe(dfy[e]);
            std::string paired = "| ";
            if (havePeer && e + 1 < n) {
                std::vector<double> d;
                for (size_t s = 0; s < dfx[e].size(); ++s) {
                    d.push_back(dfx[e][s] - dfx[n - 1][s]);
                }
                const auto [md, sd] = meanSe(d);
                paired = fmt("%+.5f", md) + " | " + fmt("%.5f", sd);
            }
            std::printf("| %s | %g | %s | %+.4f | %.4f | %+.2f | %+.4f | %.4f | %s | %d |\n", where,
                        sigma, estimators[e].name.c_str(), mx, sx, mx / sx, my, sy, paired.c_str(),
                        failures[e]);
            std::fflush(stdout);
            auto it = std::find_if(series.begin(), series.end(), [&](const Series& x) {
                return x.where == where && x.name == estimators[e].name;
            });
            if (it == series.end()) {
                series.push_back({where, estimators[e].name, {}, {}, {}});
                it = series.end() - 1;
            }
            it->sigmas.push_back(sigma);
            it->mean.push_back(mx);
            it->se.push_back(sx);
        }
    }
    std::printf(
        "\nThe sigma^2 term: the weighted least-squares fit of mean fx error = c + b sigma^2 "
        "through the rows (weights 1 / SE^2; c: the noise-free error), b with its standard error, "
        "the bias b sigma^2 it gives, and the fit's chi^2 over its %zu degrees of freedom.\n\n",
        kBiasSigmas.size() - 2);
    std::printf(
        "| camera, views | estimator | b (px per px^2) | standard error | b / SE | c (px) | bias "
        "at 0.05 (px) | at 0.1 | at 0.2 | at 0.5 | chi^2 |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Series& x : series) {
        // Normal equations of [1, sigma^2] (c, b) weighted by 1 / SE^2.
        double s00 = 0.0, s01 = 0.0, s11 = 0.0, r0 = 0.0, r1 = 0.0;
        for (size_t k = 0; k < x.sigmas.size(); ++k) {
            const double w = 1.0 / (x.se[k] * x.se[k]);
            const double u = x.sigmas[k] * x.sigmas[k];
            s00 += w;
            s01 += w * u;
            s11 += w * u * u;
            r0 += w * x.mean[k];
            r1 += w * u * x.mean[k];
        }
        const double det = s00 * s11 - s01 * s01;
        const double c = (s11 * r0 - s01 * r1) / det;
        const double b = (s00 * r1 - s01 * r0) / det;
        const double sb = std::sqrt(s00 / det);
        double chi2 = 0.0;
        for (size_t k = 0; k < x.sigmas.size(); ++k) {
            const double r = x.mean[k] - c - b * x.sigmas[k] * x.sigmas[k];
            chi2 += r * r / (x.se[k] * x.se[k]);
        }
        std::printf(
            "| %s | %s | %+.3f | %.3f | %+.2f | %+.4f | %+.4f | %+.4f | %+.4f | %+.4f | %.2f |\n",
            x.where.c_str(), x.name.c_str(), b, sb, b / sb, c, b * 0.0025, b * 0.01, b * 0.04,
            b * 0.25, chi2);
    }
    std::fflush(stdout);
}

// One scale case in a child process, so that its peak resident memory is its own.
struct ScaleResult {
    int ok = 0;
    double seconds = NAN;
    double rmsPx = NAN;
    char error[200] = {};
};

void scaleCase(const std::string& what, int views, bool zRotationOnly, bool rigPose, Model model,
               double baselineMb) {
    int fds[2];
    if (pipe(fds) != 0) {
        std::printf("| %s | %d | pipe failed |\n", what.c_str(), views);
        return;
    }
    progress("scale " + what + " " + std::to_string(views));
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        ScaleResult r;
        try {
            const Problem p = makeProblem(
                {.cameras = 2, .views = views, .sigma = 0.1, .zRotationOnly = zRotationOnly});
            const auto t0 = std::chrono::steady_clock::now();
            const Fit fit = rigPose ? ccalRigPose(p) : ccalMulticamera(model, p);
            r.seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            r.rmsPx = errorsOf(p, fit).rmsPx;
            r.ok = 1;
        } catch (const std::exception& e) {
            std::snprintf(r.error, sizeof r.error, "%s", e.what());
        }
        const ssize_t written = write(fds[1], &r, sizeof r);
        _exit(written == static_cast<ssize_t>(sizeof r) ? 0 : 1);
    }
    close(fds[1]);
    ScaleResult r;
    const ssize_t got = read(fds[0], &r, sizeof r);
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    if (got != static_cast<ssize_t>(sizeof r) || !r.ok) {
        std::printf("| %s | %d | failed: %s | | | %.0f |\n", what.c_str(), views,
                    got == static_cast<ssize_t>(sizeof r) ? r.error : "child died", peakMb);
    } else {
        std::printf("| %s | %d | %.3f | %.2f | %.4f | %.0f (%.0f above the data) |\n", what.c_str(),
                    views, r.seconds, 1e3 * r.seconds / views, r.rmsPx, peakMb,
                    peakMb - baselineMb);
    }
    std::fflush(stdout);
}

double dataOnlyPeakMb(int views, bool zRotationOnly) {
    // The same child without the calibration: what generating the data costs.
    int fds[2];
    if (pipe(fds) != 0) {
        return NAN;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const Problem p = makeProblem(
            {.cameras = 2, .views = views, .sigma = 0.1, .zRotationOnly = zRotationOnly});
        const char done = p.observations > 0 ? 1 : 0;
        const ssize_t written = write(fds[1], &done, 1);
        _exit(written == 1 ? 0 : 1);
    }
    close(fds[1]);
    char done = 0;
    const ssize_t got = read(fds[0], &done, 1);
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return got == 1 ? static_cast<double>(usage.ru_maxrss) / 1024.0 : NAN;
}

void scaleSection(const Options& o) {
    std::printf("\n### Scale: a 2-camera rig, sigma 0.1, one child process per case\n\n");
    std::printf("| problem | views | time (s) | time per view (ms) | RMS (px) | peak RSS (MB) |\n");
    std::printf("|---|---:|---:|---:|---:|---:|\n");
    std::vector<int> viewCounts =
        o.quick ? std::vector<int>{10, 100} : std::vector<int>{10, 100, 300};
    if (o.big) {
        viewCounts.push_back(1000);
    }
    if (!o.scaleViews.empty()) {
        viewCounts = o.scaleViews;
    }
    struct Kind {
        std::string section;  // run alone by --sections=<section>
        std::string name;
        bool zRotationOnly, rigPose;
        Model model;
    };
    // The Z-rotation-only problem takes model 12: eRadial1Param fails on it from 30 views (see
    // the zrotation section).
    for (const Kind& k :
         {Kind{"scale-multicam", "multi-camera entry point, eRadial1Param", false, false,
               Defs::eRadial1Param},
          Kind{"scale-rigpose", "rig pose (true intrinsics)", false, true, Defs::eRadial1Param},
          Kind{"scale-zrotation", "Z-rotation poses only, eRadial2ParamProjection", true, false,
               Defs::eRadial2ParamProjection}}) {
        if (!o.sections.count("scale") && !o.sections.count(k.section)) {
            continue;
        }
        for (int views : viewCounts) {
            const double baseline = dataOnlyPeakMb(views, k.zRotationOnly);
            scaleCase(k.name, views, k.zRotationOnly, k.rigPose, k.model, baseline);
        }
    }
}

// Plates parallel to the world plane at known heights, Z-rotation poses only, on the 2-camera
// rig: the multi-camera entry point and rig pose, exact and noisy data.
void zRotationSection(const Options& o) {
    printHeader("Z-rotation poses only (parallel plates at known heights), 2 cameras");
    const std::vector<int> viewCounts =
        o.quick ? std::vector<int>{10} : std::vector<int>{10, 30, 100};
    for (int views : viewCounts) {
        for (double sigma : {0.0, 0.1}) {
            const Problem p =
                makeProblem({.cameras = 2, .views = views, .sigma = sigma, .zRotationOnly = true});
            const std::string name = caseName(p, views);
            for (Model m : {Defs::eRadial1Param, Defs::eRadial2ParamProjection}) {
                progress(name + " " + modelName(m));
                printRow(name, "ccal " + modelName(m),
                         timedRun(
                             p, [m](const Problem& q) { return ccalMulticamera(m, q); }, false),
                         nullptr);
            }
            progress(name + " rig pose");
            printRow(name, "ccal rig pose (true intrinsics)",
                     timedRun(
                         p, [](const Problem& q) { return ccalRigPose(q); }, false),
                     nullptr);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Outliers: a detector's wrong matches.

// The problem with round(fraction * observations) of its observations (distinct, over every
// view and camera) moved by 20 to 50 px in a uniform direction; fixed seed.
Problem withOutliers(Problem p, double fraction, uint64_t seed) {
    std::vector<ccCrspPairWeighted*> all;
    for (auto& view : p.views) {
        for (auto& list : view) {
            for (ccCrspPairWeighted& c : list) {
                all.push_back(&c);
            }
        }
    }
    ccRandomUniform uniform(seed);
    const size_t count =
        static_cast<size_t>(std::lround(fraction * static_cast<double>(all.size())));
    for (size_t k = 0; k < count; ++k) {
        const size_t pick = k + static_cast<size_t>(uniform.nextBits() % (all.size() - k));
        std::swap(all[k], all[pick]);
        const double length = uniform.next(20.0, 50.0);
        const double angle = uniform.next(-M_PI, M_PI);
        all[k]->image(all[k]->image() +
                      ccVector<2>(length * std::cos(angle), length * std::sin(angle)));
    }
    return p;
}

// The image objective (the tool's default), with or without rejection at k = 4.
Fit ccalRejecting(Model model, const Problem& p, bool reject) {
    ccCalibrationOptions options;
    options.objective = ccCalibrationObjective::eImage;
    if (reject) {
        options.outlierRejection = ccOutlierRejectionSettings{};
    }
    return ccalWithOptions(model, p, options);
}

void outlierSection() {
    printHeader(
        "1 % gross outliers (20 to 50 px), 20 views, eRadial2ParamProjection, image objective "
        "(RMS over every observation, outliers included; time / peer against the peer on the "
        "same data)");
    const Model model = Defs::eRadial2ParamProjection;
    for (const int cameras : {1, 2}) {
        const Problem clean = makeProblem({.cameras = cameras, .views = 20, .sigma = 0.1});
        const Problem dirty = withOutliers(clean, 0.01, 7);
        for (const auto& [data, what] :
             {std::pair{&clean, "clean"}, std::pair{&dirty, "1 % outliers"}}) {
            const std::string name = caseName(*data, 20) + ", " + what;
            progress(name);
            const Run peer = peerRun(*data);
            printRow(
                name, "ccal, no rejection",
                timedRun(
                    *data, [&](const Problem& q) { return ccalRejecting(model, q, false); }, true),
                &peer);
            printRow(
                name, "ccal, rejection k = 4",
                timedRun(
                    *data, [&](const Problem& q) { return ccalRejecting(model, q, true); }, true),
                &peer);
            printRow(name, peerName(data->cameras.size()), peer, nullptr);
        }
    }
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") {
            o.quick = true;
        } else if (a == "--rig8") {
            o.rig8 = true;
        } else if (a == "--big") {
            o.big = true;
        } else if (a.rfind("--scale-views=", 0) == 0) {
            std::stringstream list(a.substr(14));
            std::string s;
            while (std::getline(list, s, ',')) {
                o.scaleViews.push_back(std::max(1, std::atoi(s.c_str())));
            }
        } else if (a.rfind("--seeds=", 0) == 0) {
            o.seeds = std::max(2, std::atoi(a.c_str() + 8));
        } else if (a.rfind("--views=", 0) == 0) {
            std::stringstream list(a.substr(8));
            std::string s;
            while (std::getline(list, s, ',')) {
                o.views.push_back(std::max(2, std::atoi(s.c_str())));
            }
        } else if (a.rfind("--models=", 0) == 0) {
            std::stringstream list(a.substr(9));
            std::string s;
            while (std::getline(list, s, ',')) {
                bool found = false;
                for (Model m : allModels()) {
                    if (modelName(m) == s || std::to_string(static_cast<int>(m)) == s) {
                        o.models.push_back(m);
                        found = true;
                    }
                }
                if (!found) {
                    std::fprintf(stderr, "unknown model %s\n", s.c_str());
                    std::exit(2);
                }
            }
        } else if (a.rfind("--sections=", 0) == 0) {
            o.sections.clear();
            std::stringstream list(a.substr(11));
            std::string s;
            while (std::getline(list, s, ',')) {
                o.sections.insert(s);
            }
        } else {
            std::fprintf(stderr,
                         "unknown argument %s\nusage: %s [--quick] [--rig8] [--big] [--seeds=N] "
                         "[--views=3,5,...] [--models=eSinTan,12,...] [--scale-views=N,M,...] "
                         "[--sections=multicam,rig,single,zrotation,bias,scale,outliers,"
                         "scale-multicam,scale-rigpose,scale-zrotation]\n",
                         a.c_str(), argv[0]);
            std::exit(2);
        }
    }
    if (o.seeds == 0) {
        o.seeds = o.quick ? 8 : 40;
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    if (o.sections.count("multicam")) {
        multicamSection(o);
    }
    if (o.sections.count("rig")) {
        rigSection(o);
    }
    if (o.sections.count("single")) {
        singleSection(o);
    }
    if (o.rig8) {
        rig8Section();
    }
    if (o.sections.count("bias")) {
        biasSection(o);
    }
    if (o.sections.count("scale") || o.sections.count("scale-multicam") ||
        o.sections.count("scale-rigpose") || o.sections.count("scale-zrotation")) {
        scaleSection(o);
    }
    if (o.sections.count("zrotation")) {
        zRotationSection(o);
    }
    if (o.sections.count("outliers")) {
        outlierSection();
    }
    return 0;
}
