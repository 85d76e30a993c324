#pragma once

#include "platform/base/vector.h"

// One weighted correspondence between an image position (pixels) and a physical point (the
// caller's units, in the frame of the plate that carries it). Unweighted inputs carry weight 1.
// Equality compares all three members exactly.
class ccCrspPairWeighted {
  public:
    ccCrspPairWeighted() = default;
    ccCrspPairWeighted(const ccVector<2>& image, const ccVector<3>& physical, double weight = 1.0)
        : image_(image), physical_(physical), weight_(weight) {}

    const ccVector<2>& image() const { return image_; }
    const ccVector<3>& physical3D() const { return physical_; }
    double weight() const { return weight_; }
    void image(const ccVector<2>& v) { image_ = v; }
    void physical3D(const ccVector<3>& v) { physical_ = v; }
    void weight(double w) { weight_ = w; }

    bool operator==(const ccCrspPairWeighted& o) const {
        return image_ == o.image_ && physical_ == o.physical_ && weight_ == o.weight_;
    }
    bool operator!=(const ccCrspPairWeighted& o) const { return !(*this == o); }

  private:
    ccVector<2> image_;
    ccVector<3> physical_;
    double weight_ = 1.0;
};
