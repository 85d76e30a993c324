// The accessors of the parameter covariance record.

#include <cmath>
#include <string>

#include "ccal/calibration_uncertainty.h"
#include "platform/base/exception.h"

namespace {

// cfParameterCovariance leaves the covariance vector empty when available is false, so indexing it
// would read out of bounds.
void requireAvailable(const ccParameterCovariance& c) {
    if (!c.available) {
        throw ccInvariantFailure(L"the covariance is not available");
    }
}

void requireIndex(const ccParameterCovariance& c, size_t i) {
    if (i >= c.parameterCount) {
        throw ccInvariantFailure(L"parameter index out of range");
    }
}

// A derived block owns no columns of the parameter covariance; its matrix is kept in
// derivedCovariances.
bool isDerived(const ccParameterBlock& block) {
    return block.kind == ccParameterBlockKind::eRelativeCameraPose;
}

// Nonempty prefixes end in a space because parameterName appends the name directly. An unset index
// shows as "?", and eOther has no prefix.
std::string blockPrefix(const ccParameterBlock& block) {
    const std::string camera = block.camera ? std::to_string(*block.camera) : std::string("?");
    const std::string plate = block.platePose ? std::to_string(*block.platePose) : std::string("?");
    switch (block.kind) {
        case ccParameterBlockKind::eIntrinsics:
            return "camera " + camera + " ";
        case ccParameterBlockKind::eCameraPose:
            return "camera " + camera + " pose ";
        case ccParameterBlockKind::eZRotationPlatePose:
            return "Z-rotation plate " + plate + " ";
        case ccParameterBlockKind::eArbitraryPlatePose:
            return "arbitrary plate " + plate + " ";
        case ccParameterBlockKind::eRelativeCameraPose:
            return "camera " + camera + " relative to camera 0 ";
        case ccParameterBlockKind::eOther:
            break;
    }
    return "";
}

}  // namespace

double ccParameterCovariance::at(size_t i, size_t j) const {
    requireAvailable(*this);
    requireIndex(*this, i);
    requireIndex(*this, j);
    return covariance[i * parameterCount + j];
}

double ccParameterCovariance::standardDeviation(size_t i) const {
    return std::sqrt(at(i, i));
}

std::vector<double> ccParameterCovariance::standardDeviations(const ccParameterBlock& block) const {
    requireAvailable(*this);
    std::vector<double> sigma;
    if (isDerived(block)) {
        // Position among the derived blocks alone, which is also the position in
        // derivedCovariances. In the order intrinsics, relative, pose, relative, the last block
        // uses entry 1.
        size_t derived = 0;
        for (const ccParameterBlock& b : blocks) {
            if (!isDerived(b)) {
                continue;
            }
            // Matches by value, so the caller may pass a copy of the block.
            if (b.kind == block.kind && b.camera == block.camera && b.start == block.start) {
                const std::vector<double>& C = derivedCovariances.at(derived);
                const size_t k = block.size();
                for (size_t i = 0; i < k; ++i) {
                    // Diagonal of a row-major k x k matrix: for k = 6 the entries 0, 7, 14 and so
                    // on.
                    sigma.push_back(std::sqrt(C.at(i * k + i)));
                }
                return sigma;
            }
            ++derived;
        }
        throw ccInvariantFailure(L"the derived block is not one of this covariance");
    }
    for (size_t i = 0; i < block.size(); ++i) {
        sigma.push_back(standardDeviation(block.start + i));
    }
    return sigma;
}

// An omitted camera or platePose matches any block, and the first match wins. The pointer refers
// into blocks and is valid only while that vector is unchanged.
const ccParameterBlock* ccParameterCovariance::findBlock(ccParameterBlockKind kind,
                                                         std::optional<size_t> camera,
                                                         std::optional<size_t> platePose) const {
    for (const ccParameterBlock& b : blocks) {
        if (b.kind == kind && (!camera || b.camera == camera) &&
            (!platePose || b.platePose == platePose)) {
            return &b;
        }
    }
    return nullptr;
}

std::vector<double> ccParameterCovariance::subCovariance(const std::vector<size_t>& indices) const {
    requireAvailable(*this);
    const size_t k = indices.size();
    std::vector<double> C(k * k);
    for (size_t a = 0; a < k; ++a) {
        for (size_t b = 0; b < k; ++b) {
            // Rows and columns follow the order of indices, so {4, 0} yields (4,4), (4,0), (0,4),
            // (0,0). at() checks each index.
            C[a * k + b] = at(indices[a], indices[b]);
        }
    }
    return C;
}

// Needs only blocks and parameterCount, not an available covariance, so directions can be named
// before one exists. With a camera 0 pose block starting at 4, index 5 gives "camera 0 pose ry".
// An index that no block covers gets the generic name.
std::string ccParameterCovariance::parameterName(size_t i) const {
    requireIndex(*this, i);
    for (const ccParameterBlock& b : blocks) {
        if (!isDerived(b) && i >= b.start && i < b.start + b.size()) {
            return blockPrefix(b) + b.names[i - b.start];
        }
    }
    return "parameter " + std::to_string(i);
}
