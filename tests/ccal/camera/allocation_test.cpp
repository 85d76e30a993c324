// The mappings of the intrinsic model and of the calibration transform run once per point inside
// every solver evaluation: they must not touch the heap. The heap is counted by the replacement
// of the global allocation functions linked into this executable (support/heap_count).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ccal/camera_model.h"
#include "platform/core/calib2.h"
#include "support/heap_count/heap_count.h"
#include "support/synthetic_camera.h"

namespace {

using cctest::heapAllocationsOf;

volatile double sink = 0.0;

// For every model: pixels over the image and far outside it, Z = 1 points inside the field of
// view and beyond the region where the model is invertible (where the inverse solvers stop at
// their best candidate), and client points of a tilted plate.
TEST(MappingAllocations, ModelAndTransformMappingsDoNotAllocate) {
    for (const cctest::Model m : cctest::libraryModels()) {
        SCOPED_TRACE("model " + std::to_string(m));
        const cctest::SyntheticCamera camera = cctest::makeCamera(m);
        const ccPhysicalAtZEquals1FromImageParams model = camera.libraryModel();
        const ccCalib2ParamsIntrinsic intrinsic = camera.intrinsic();
        const cc2XformCalib2 transform(
            intrinsic, ccCalib2ParamsExtrinsic(cctest::makePlatePose(600.0, 0.3, -0.2, 0.1)));

        std::vector<ccVector<2>> pixels = cctest::imageGrid(camera, 9, 7);
        pixels.emplace_back(-4000.0, 9000.0);
        std::vector<ccVector<2>> z1;
        for (const ccVector<2>& pixel : pixels) {
            z1.push_back(model.warpPoint(pixel));
        }
        z1.emplace_back(3.0, -2.0);
        z1.emplace_back(-40.0, 25.0);
        std::vector<ccVector<2>> client;
        for (const ccVector<3>& p : cctest::makePlateGrid(9, 7, 30.0)) {
            client.emplace_back(p.x(), p.y());
        }

        double sum = 0.0;
        EXPECT_EQ(heapAllocationsOf([&] {
                      for (const ccVector<2>& pixel : pixels) {
                          sum += model.warpPoint(pixel).x();
                      }
                      for (const ccVector<2>& z : z1) {
                          sum += model.invWarpPoint(z).y();
                      }
                  }),
                  0)
            << "intrinsic model";
        EXPECT_EQ(heapAllocationsOf([&] {
                      for (const ccVector<2>& pixel : pixels) {
                          sum += intrinsic.z1FromImage(pixel).x();
                      }
                      for (const ccVector<2>& z : z1) {
                          sum += intrinsic.imageFromZ1(z).y();
                      }
                  }),
                  0)
            << "intrinsic record";
        EXPECT_EQ(heapAllocationsOf([&] {
                      for (const ccVector<2>& c : client) {
                          sum += transform.invMapPoint(transform.mapPoint(c)).x();
                      }
                  }),
                  0)
            << "calibration transform";
        sink = sum;  // every result is used
    }
}

}  // namespace
