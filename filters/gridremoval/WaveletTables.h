#pragma once
// Filter banks of the two Symlet wavelets of the wavelet filters: sym5 (10 taps) and sym20 (40).
//
// Each bank is built from the published decomposition low-pass filter of its wavelet: the
// reconstruction low-pass is that filter reversed, the reconstruction high-pass its quadrature
// mirror (tap k of the low-pass times (-1)^k), and the decomposition high-pass that mirror reversed.
#include <array>

struct WaveletFilterBank {
    static constexpr int kMaxLength = 40;
    int length = 0;
    std::array<double, kMaxLength> decLow{};
    std::array<double, kMaxLength> decHigh{};
    std::array<double, kMaxLength> recLow{};
    std::array<double, kMaxLength> recHigh{};
};

const WaveletFilterBank& Sym5Bank();
const WaveletFilterBank& Sym20Bank();
