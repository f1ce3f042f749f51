/*
 * Expands two low-pass tables into full filter banks, each built on the first call of its accessor
 * and then returned by reference.
 */
#include "filters/gridremoval/WaveletTables.h"

#include <cstddef>

namespace {

// Decomposition low-pass filters, as published.
constexpr double kSym5[] = {
    0.027333068345077982, 0.029519490925774643, -0.039134249302383094, 0.1993975339773936,    0.72340769040242059,
    0.63397896345821192,  0.016602105764522319, -0.17532808990845047,  -0.021101834024758855, 0.019538882735286728,
};

constexpr double kSym20[] = {
    3.695537474835221e-07,  -1.9015675890554106e-07, -7.919361411976999e-06,  3.0256660627369661e-06,
    7.992967835772481e-05,  -1.928412300645204e-05,  -0.00049473109156726548, 7.2159911880740349e-05,
    0.0020889947081901982,  -0.0003052628317957281,  -0.0066065857990888609,  0.0014230873594621453,
    0.017004049023390339,   -0.0033138573836233591,  -0.031629437144957966,   0.0081232283560096815,
    0.025579349509413946,   -0.078994344928398158,   -0.029819368880333728,   0.40583144434845059,
    0.75116272842273002,    0.47199147510148703,     -0.051088342921067398,   -0.16057829841525254,
    0.036250951653933078,   0.088919668028199561,    -0.0068437019650692274,  -0.035373336756604236,
    0.0019385970672402002,  0.012157040948785737,    -0.0006111263857992088,  -0.0034716478028440734,
    0.00012544091723067259, 0.00074761085978205719,  -2.6615550335516086e-05, -0.00011739133516291466,
    4.5254222091516362e-06, 1.22872527779612e-05,    -3.2567026420174407e-07, -6.3291290447763946e-07,
};

// F is deduced from the table, so length follows the number of taps listed.
template <size_t F>
WaveletFilterBank BankOf(const double (&decLow)[F])
{
    // The bound keeps writes inside the fixed arrays. Even F makes decLow and decHigh orthogonal:
    // the products at k and F - 1 - k cancel.
    static_assert(F <= WaveletFilterBank::kMaxLength && F % 2 == 0);
    // Entries from length on stay zero, 10 to 39 for sym5.
    WaveletFilterBank b;
    b.length = static_cast<int>(F);
    for (size_t k = 0; k < F; ++k) {
        b.decLow[k] = decLow[k];
        b.recLow[k] = decLow[F - 1 - k];
        b.recHigh[k] = (k % 2 == 0) ? decLow[k] : -decLow[k];
    }
    // Needs recHigh complete, as it reads from the far end: with F = 10, decHigh[0] is recHigh[9],
    // that is -decLow[9].
    for (size_t k = 0; k < F; ++k)
        b.decHigh[k] = b.recHigh[F - 1 - k];
    return b;
}

} // namespace

const WaveletFilterBank& Sym5Bank()
{
    // Initialised once, even when several threads make the first call together.
    static const WaveletFilterBank bank = BankOf(kSym5);
    return bank;
}

const WaveletFilterBank& Sym20Bank()
{
    static const WaveletFilterBank bank = BankOf(kSym20);
    return bank;
}
