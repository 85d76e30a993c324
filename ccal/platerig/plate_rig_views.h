#pragma once

#include <cstddef>
#include <vector>

#include "platform/base/exception.h"
#include "platform/core/crsp_pair.h"
#include "platform/core/kernel_conversions.h"
#include "platform/kernel/containers.h"

// The observations of a plate-rig problem as the kernel containers hold them (plate -> camera ->
// correspondences, each as its six doubles), and views of them that the evaluations walk.

// The observations of one camera on one plate.
struct ccPlateRigObservations {
    const ccal_crspPair2D3DWeighted* begin = nullptr;
    size_t size = 0;
};
// views[plate][camera]; valid while the kernel data they view are not changed.
using ccPlateRigViews = std::vector<std::vector<ccPlateRigObservations>>;

// The views of a three-deep container (plate -> camera -> observations). Kernel failures through
// cfThrowExceptionOnFailure.
ccPlateRigViews cfPlateRigViews(const cstd_vector_vector_vector_ccal_crspPair2D3DWeighted& data);

// Copies one list of correspondences into a kernel list.
void cfFillKernelList(const std::vector<ccCrspPairWeighted>& list,
                      cstd_vector_ccal_crspPair2D3DWeighted* out);

// Copies nPlates plates of nCameras lists each (listsOf(k): plate k's per-camera lists) into a
// three-deep container. Throws ccInvariantFailure when a plate has another number of lists.
template <class ListsOf>
void cfFillPlateRigKernel(cstd_vector_vector_vector_ccal_crspPair2D3DWeighted* kernel,
                          size_t nPlates, size_t nCameras, ListsOf&& listsOf) {
    cfThrowExceptionOnFailure(
        cstd_vector_vector_vector_ccal_crspPair2D3DWeighted_resize(kernel, nPlates));
    cstd_vector_vector_ccal_crspPair2D3DWeighted* plates = nullptr;
    cfThrowExceptionOnFailure(
        cstd_vector_vector_vector_ccal_crspPair2D3DWeighted_getBegin(kernel, &plates));
    for (size_t k = 0; k < nPlates; ++k) {
        const std::vector<std::vector<ccCrspPairWeighted>>& lists = listsOf(k);
        if (lists.size() != nCameras) {
            throw ccInvariantFailure(L"a per-camera vector's length differs from the first's");
        }
        cfThrowExceptionOnFailure(
            cstd_vector_vector_ccal_crspPair2D3DWeighted_resize(&plates[k], nCameras));
        cstd_vector_ccal_crspPair2D3DWeighted* cameras = nullptr;
        cfThrowExceptionOnFailure(
            cstd_vector_vector_ccal_crspPair2D3DWeighted_getBegin(&plates[k], &cameras));
        for (size_t i = 0; i < nCameras; ++i) {
            cfFillKernelList(lists[i], &cameras[i]);
        }
    }
}

// The two-deep container of one camera (plate -> observations): listOf(k) is plate k's list.
template <class ListOf>
void cfFillPlateKernel(cstd_vector_vector_ccal_crspPair2D3DWeighted* kernel, size_t nPlates,
                       ListOf&& listOf) {
    cfThrowExceptionOnFailure(cstd_vector_vector_ccal_crspPair2D3DWeighted_resize(kernel, nPlates));
    cstd_vector_ccal_crspPair2D3DWeighted* plates = nullptr;
    cfThrowExceptionOnFailure(
        cstd_vector_vector_ccal_crspPair2D3DWeighted_getBegin(kernel, &plates));
    for (size_t k = 0; k < nPlates; ++k) {
        cfFillKernelList(listOf(k), &plates[k]);
    }
}
