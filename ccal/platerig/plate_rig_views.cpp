#include "ccal/platerig/plate_rig_views.h"

ccPlateRigViews cfPlateRigViews(const cstd_vector_vector_vector_ccal_crspPair2D3DWeighted& data) {
    const cstd_vector_vector_ccal_crspPair2D3DWeighted* plates = nullptr;
    size_t nPlates = 0;
    cfThrowExceptionOnFailure(cstd_vector_vector_vector_ccal_crspPair2D3DWeighted_getBeginSizeConst(
        &data, &plates, &nPlates));
    ccPlateRigViews views(nPlates);
    for (size_t k = 0; k < nPlates; ++k) {
        const cstd_vector_ccal_crspPair2D3DWeighted* cameras = nullptr;
        size_t nCameras = 0;
        cfThrowExceptionOnFailure(cstd_vector_vector_ccal_crspPair2D3DWeighted_getBeginSizeConst(
            &plates[k], &cameras, &nCameras));
        views[k].resize(nCameras);
        for (size_t i = 0; i < nCameras; ++i) {
            cfThrowExceptionOnFailure(cstd_vector_ccal_crspPair2D3DWeighted_getBeginSizeConst(
                &cameras[i], &views[k][i].begin, &views[k][i].size));
        }
    }
    return views;
}

void cfFillKernelList(const std::vector<ccCrspPairWeighted>& list,
                      cstd_vector_ccal_crspPair2D3DWeighted* out) {
    cfThrowExceptionOnFailure(cstd_vector_ccal_crspPair2D3DWeighted_resize(out, list.size()));
    ccal_crspPair2D3DWeighted* records = nullptr;
    cfThrowExceptionOnFailure(cstd_vector_ccal_crspPair2D3DWeighted_getBegin(out, &records));
    for (size_t j = 0; j < list.size(); ++j) {
        records[j] = cfToKernel(list[j]);
    }
}
