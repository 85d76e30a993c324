// How well the progress fraction tracks elapsed time. Each flow runs inside a ccProgressSession:
// the estimation pass first, then the real pass, whose callbacks are recorded as (wall time,
// fraction). The linearity error of a run is the largest gap between the fraction shown and the
// elapsed share of the real pass's time, at any moment: just before a callback the previous
// fraction is still shown, so both sides of every step count. 0 is a fraction that grows exactly
// with time; 0.5 is one that sits at 0 for the first half or jumps to 1 halfway.
//
// Flows (synthetic rigs of the tests' cameras, 9 x 7 plates of pitch 30 at about 600 units, view
// 0 the Z-rotation pose that defines the world frame, the others arbitrary poses, 0.1 px noise):
//   multicam  the multi-camera entry point, 1 and 2 cameras, 5 to 300 views, models 5 and 12
//   rigpose   the rig pose flow (the true intrinsics given), 2 cameras, 5 to 300 views
//   single    the single-camera pipeline, 3 plates of 10 x 10 points, every library model; 6
//             and 12 plates for models 5 and 12
//
// Run: build/bench/bench_progress_linearity_bench [--quick] [--blocks] [multicam] [rigpose]
//      [single]
// --quick runs the small cases only; --blocks prints, for every run, each outer block's share
// of the estimate beside its share of the time (where the estimate is off).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ccal/multicamera.h"
#include "ccal/rig_pose.h"
#include "ccal/single_camera.h"
#include "platform/core/progress.h"
#include "support/single_camera_world.h"
#include "support/synthetic_camera.h"

namespace {

using Model = cc2XformCalib2Defs::ccCalib2DistortionModel;
using Defs = cc2XformCalib2Defs;
using Clock = std::chrono::steady_clock;

struct Rig {
    std::vector<cctest::SyntheticCamera> cameras;
    ccMulticameraZRotationGroupsWeighted zRotationGroups;
    ccMulticameraArbitraryPlatesWeighted arbitraryPlates;
};

// cameras of model m: camera 0 looking along its axis at the plates, camera 1 (when there are
// two) 80 units beside it, turned towards the plates.
Rig makeRig(Model m, int cameras, int views) {
    Rig rig;
    const std::vector<ccVector<3>> plate = cctest::makePlateGrid(9, 7, 30.0);
    const std::vector<ccXform<3>> poses = cctest::makePlatePoses(views, 600.0);
    std::vector<ccXform<3>> fromCamera0;
    for (int c = 0; c < cameras; ++c) {
        cctest::SyntheticCamera camera = cctest::makeCamera(m);
        camera.fx *= 1.0 + 0.03 * c;
        rig.cameras.push_back(camera);
        const double baseline = 80.0 * c;
        fromCamera0.push_back(
            cctest::makeRigid(ccVector<3>(0.0, std::atan(baseline / 600.0), 0.0), ccVector<3>()) *
            cctest::makeRigid(ccVector<3>(), ccVector<3>(-baseline, 0.0, 0.0)));
    }
    cctest::GaussianNoise noise(7);
    for (int v = 0; v < views; ++v) {
        std::vector<std::vector<ccCrspPairWeighted>> perCamera;
        for (int c = 0; c < cameras; ++c) {
            perCamera.push_back(cctest::observePlate(
                rig.cameras[static_cast<size_t>(c)],
                fromCamera0[static_cast<size_t>(c)] * poses[static_cast<size_t>(v)], plate, 0.1,
                &noise));
        }
        if (v == 0) {
            rig.zRotationGroups.emplace_back(std::move(perCamera), 0.0);
        } else {
            rig.arbitraryPlates.push_back(std::move(perCamera));
        }
    }
    return rig;
}

struct Sample {
    double seconds;
    double fraction;
};

struct BlockTiming {
    double share = 0.0;
    double opened = 0.0;
    double closed = 0.0;
};

struct Measurement {
    bool ok = true;
    std::string error;
    double seconds = 0.0;
    double linearityError = 0.0;
    double fractionAtLastOuterBlock = 0.0;
    std::vector<BlockTiming> outerBlocks;
};

double linearityError(const std::vector<Sample>& samples, double total) {
    double worst = 0.0;
    double shown = 0.0;
    for (const Sample& s : samples) {
        const double t = total > 0.0 ? s.seconds / total : 1.0;
        worst = std::max({worst, std::abs(shown - t), std::abs(s.fraction - t)});
        shown = s.fraction;
    }
    return worst;
}

Measurement measure(const std::function<void()>& flow) {
    Measurement m;
    ccProgressSession session;
    std::vector<Sample> samples;
    Clock::time_point start;
    const auto now = [&start] {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    session.observeBlocks([&](const ccProgressSession::BlockEvent& e) {
        if (e.depth != 1) {
            return;
        }
        if (e.opened) {
            m.outerBlocks.push_back({e.share, now(), 0.0});
            m.fractionAtLastOuterBlock = e.fraction;
        } else {
            m.outerBlocks.back().closed = now();
        }
    });
    try {
        session.estimate(flow);
        start = Clock::now();
        session.run(flow, [&](double f) { samples.push_back({now(), f}); });
    } catch (const std::exception& e) {
        m.ok = false;
        m.error = e.what();
        return m;
    } catch (...) {
        m.ok = false;
        m.error = "exception";
        return m;
    }
    m.seconds = now();
    m.linearityError = linearityError(samples, m.seconds);
    return m;
}

struct Options {
    bool quick = false;
    bool blocks = false;
    std::set<std::string> sections = {"multicam", "rigpose", "single"};
};

std::string modelName(Model m) {
    switch (m) {
        case Defs::eRadial1Param:
            return "5 (radial1)";
        case Defs::eRadial2ParamProjection:
            return "12 (radial2-projection)";
        default:
            return "model " + std::to_string(static_cast<int>(m));
    }
}

void printRow(const std::string& flow, const std::string& shape, const Measurement& m,
              const Options& o) {
    if (!m.ok) {
        std::printf("| %s | %s | failed: %s | | | |\n", flow.c_str(), shape.c_str(),
                    m.error.c_str());
        return;
    }
    std::printf("| %s | %s | %.3f | %zu | %.3f | %.3f |\n", flow.c_str(), shape.c_str(), m.seconds,
                m.outerBlocks.size(), m.linearityError, m.fractionAtLastOuterBlock);
    std::fflush(stdout);
    if (o.blocks) {
        for (size_t k = 0; k < m.outerBlocks.size(); ++k) {
            const BlockTiming& b = m.outerBlocks[k];
            std::printf("|  | block %zu | estimate %.3f | time %.3f (%.4f s) | | |\n", k, b.share,
                        (b.closed - b.opened) / m.seconds, b.closed - b.opened);
        }
        std::fflush(stdout);
    }
}

void printHeader() {
    std::printf(
        "| flow | case | time (s) | outer blocks | linearity error | fraction as the last "
        "outer block opens |\n|---|---|---:|---:|---:|---:|\n");
}

void multicamSection(const Options& o) {
    const std::vector<int> views =
        o.quick ? std::vector<int>{5, 20} : std::vector<int>{5, 20, 100, 300};
    for (Model model : {Defs::eRadial1Param, Defs::eRadial2ParamProjection}) {
        for (int cameras : {1, 2}) {
            for (int n : views) {
                const Rig rig = makeRig(model, cameras, n);
                const Measurement m = measure([&] {
                    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams params;
                    cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
                        model, rig.zRotationGroups, rig.arbitraryPlates, params);
                });
                printRow("multi-camera",
                         modelName(model) + ", " + std::to_string(cameras) + " cameras, " +
                             std::to_string(n) + " views",
                         m, o);
            }
        }
    }
}

void rigPoseSection(const Options& o) {
    const std::vector<int> views =
        o.quick ? std::vector<int>{5, 20} : std::vector<int>{5, 20, 100, 300};
    for (Model model : {Defs::eRadial1Param, Defs::eRadial2ParamProjection}) {
        for (int n : views) {
            const Rig rig = makeRig(model, 2, n);
            std::vector<ccPhysicalAtZEquals1FromImageParams> intrinsics;
            for (const cctest::SyntheticCamera& c : rig.cameras) {
                intrinsics.push_back(c.libraryModel());
            }
            const Measurement m = measure([&] {
                ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams params;
                cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(
                    intrinsics, rig.zRotationGroups, rig.arbitraryPlates, params);
            });
            printRow("rig pose", modelName(model) + ", 2 cameras, " + std::to_string(n) + " views",
                     m, o);
        }
    }
}

void singleSection(const Options& o) {
    const std::vector<Model> models =
        o.quick ? std::vector<Model>{Defs::eRadial1Param, Defs::eRadial2ParamProjection}
                : cctest::libraryModels();
    for (Model model : models) {
        const bool measured =
            model == Defs::eRadial1Param || model == Defs::eRadial2ParamProjection;
        for (int n : o.quick || !measured ? std::vector<int>{3} : std::vector<int>{3, 6, 12}) {
            cctest::SingleCameraWorldOptions options;
            options.plateCount = n;
            options.noisePx = 0.1;
            const cctest::SingleCameraWorld world = cctest::makeSingleCameraWorld(model, options);
            const Measurement m = measure([&] {
                ccCameraCalibrationParams out;
                cfComputeCalibrationSingleCamera_internal(model, world.V, world.plates,
                                                          world.plateXforms, out);
            });
            printRow("single camera",
                     modelName(model) + ", " + std::to_string(world.V.size()) + " points", m, o);
        }
    }
}

// Arguments: --quick, --blocks, and section names (all sections when none is named).
Options parse(int argc, char** argv) {
    Options o;
    std::set<std::string> named;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") {
            o.quick = true;
        } else if (a == "--blocks") {
            o.blocks = true;
        } else if (o.sections.count(a)) {
            named.insert(a);
        } else {
            std::fprintf(stderr,
                         "unknown argument %s\nusage: %s [--quick] [--blocks] [multicam] "
                         "[rigpose] [single]\n",
                         a.c_str(), argv[0]);
            std::exit(2);
        }
    }
    if (!named.empty()) {
        o.sections = named;
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    printHeader();
    if (o.sections.count("multicam")) {
        multicamSection(o);
    }
    if (o.sections.count("rigpose")) {
        rigPoseSection(o);
    }
    if (o.sections.count("single")) {
        singleSection(o);
    }
    return 0;
}
