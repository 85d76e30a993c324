#pragma once

// An ordered pair of values held by value (T = double, ccVector<2>, ...). The default holds two
// value-initialised members. Equality compares both members exactly.
template <class T>
class ccPair {
  public:
    ccPair() = default;
    ccPair(const T& first, const T& second) : first_(first), second_(second) {}

    const T& first() const { return first_; }
    const T& second() const { return second_; }
    void first(const T& value) { first_ = value; }
    void second(const T& value) { second_ = value; }

    bool operator==(const ccPair& o) const { return first_ == o.first_ && second_ == o.second_; }
    bool operator!=(const ccPair& o) const { return !(*this == o); }

  private:
    T first_{};
    T second_{};
};
