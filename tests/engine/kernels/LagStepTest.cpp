// Tests of the lag removal step.
#include "engine/kernels/LagStep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using kernels::LagStep;

namespace {

// The caller-owned state of one sequence, zeroed at allocation.
struct LagState {
    // Allocates k + 1 ring slots of n pixels each. slots holds raw pointers into the vectors of
    // ring, so ring must not be resized afterwards, and a copied LagState would still point into
    // the original.
    LagState(int32_t k, int32_t n)
        : k(k), n(n), ring(static_cast<size_t>(k) + 1, std::vector<double>(n, 0.0)), s1(n), s2(n), p(n), q(n)
    {
        for (auto& slot : ring) {
            slots.push_back(slot.data());
        }
    }
    // Corrects the frame in place and updates the state, so frames must be passed in order from t
    // = 0. The frame must hold n pixels.
    void Step(std::vector<uint16_t>& frame, int32_t t, const double* c, uint8_t depth = 14)
    {
        LagStep(frame.data(), slots.data(), s1.data(), s2.data(), p.data(), q.data(), t, c, k, depth, n);
    }
    int32_t k, n;
    std::vector<std::vector<double>> ring;
    std::vector<double*> slots;
    std::vector<double> s1, s2, p, q;
};

// Direct sum of the model over all earlier lag-free values, for comparison with the recursion.
double DirectLag(const std::vector<double>& v, int t, const double* c, int k)
{
    double lag = 0.0;
    // a is the age of a frame, 1 being the one just before t. At t = 0 there is none and the lag
    // is 0.
    for (int a = 1; a <= t; ++a) {
        const double w = a <= k ? c[2] * std::exp(c[0] * a) + c[3] * std::exp(c[1] * a)
                                : c[6] * std::exp(c[4] * a) + c[7] * std::exp(c[5] * a);
        lag += v[t - a] * w;
    }
    return lag;
}

TEST(LagStep, ZeroCoefficientsOnlyLimit)
{
    const double c[8] = {};
    for (int32_t k : {0, 1, 3}) {
        LagState s(k, 3);
        // Eight frames wrap the ring at every tested K, as the largest has only four slots.
        for (int32_t t = 0; t < 8; ++t) {
            std::vector<uint16_t> frame{100, 16383, 20000};
            s.Step(frame, t, c);
            const uint16_t third = t == 0 ? 20000 : 16383; // frame 0 is stored, not limited
            EXPECT_EQ(frame, (std::vector<uint16_t>{100, 16383, third})) << "K " << k << " t " << t;
        }
    }
}

TEST(LagStep, WorkedSequenceOfTwoKeyFrames)
{
    // K = 2, c2 = 0.01, everything else 0, constant input 1000.
    const double c[8] = {0, 0, 0.01, 0, 0, 0, 0, 0};
    LagState s(2, 1);
    std::vector<uint16_t> frame{1000};
    s.Step(frame, 0, c);
    EXPECT_EQ(frame[0], 1000);
    frame[0] = 1000;
    s.Step(frame, 1, c);
    EXPECT_EQ(frame[0], 990);
    EXPECT_DOUBLE_EQ(s.ring[1][0], 990.0);
    frame[0] = 1000;
    s.Step(frame, 2, c);
    // The expected value is 1000 - 19.9 = 980.1; the ring keeps it with its fraction while the
    // frame gets 980.
    EXPECT_DOUBLE_EQ(s.ring[2][0], 1000.0 - 0.01 * (990.0 + 1000.0));
    EXPECT_EQ(frame[0], 980);
}

TEST(LagStep, RecursionEqualsTheDirectModelSum)
{
    // Ages 1..K weighted by the recent exponentials, older ones by the second pair. The direct sum
    // uses the unrounded values of the recent frames and the rounded ones of the older frames
    // (frame 0 enters unrounded), as the recursion does.
    const double c[8] = {-0.5, -0.05, 0.02, 0.01, -0.3, -0.02, 0.004, 0.002};
    for (int32_t k : {0, 1, 3}) {
        LagState s(k, 1);
        std::vector<double> lagFree;
        std::vector<double> rounded;
        for (int32_t t = 0; t < 12; ++t) {
            const double input = 5000.0 + 300.0 * (t % 4);
            std::vector<uint16_t> frame{static_cast<uint16_t>(input)};
            s.Step(frame, t, c);
            std::vector<double> mixed(t);
            for (int i = 0; i < t; ++i) {
                // For K = 1 and t = 3, frame 2 enters unrounded with age 1, frame 1 rounded with
                // age 2, and frame 0 unrounded despite its age.
                const bool old = t - i > k && i != 0;
                mixed[i] = old ? rounded[i] : lagFree[i];
            }
            const double expected = t == 0 ? input : input - DirectLag(mixed, t, c, k);
            // Frame t is stored in slot t modulo K + 1, so it must be read before a later frame
            // overwrites it.
            const double stored = s.ring[static_cast<size_t>(t % (k + 1))][0];
            EXPECT_NEAR(stored, expected, 1e-6) << "K " << k << " t " << t;
            EXPECT_EQ(frame[0], static_cast<uint16_t>(std::floor(stored + 0.5))) << "K " << k << " t " << t;
            // Appended only after the checks, so index i is frame i and the sum for frame t sees
            // earlier frames only.
            lagFree.push_back(stored);
            rounded.push_back(std::floor(stored + 0.5));
        }
    }
}

TEST(LagStep, RoundingAtTheEnds)
{
    // K = 1, c2 = 1 with c0 = 0: frame 1 becomes input - frame 0.
    const double c[8] = {0, 0, 1.0, 0, 0, 0, 0, 0};
    struct Case {
        double previous;
        uint16_t input;
        uint8_t depth;
        uint16_t expected;
    };
    const Case cases[] = {
        {99.5, 100, 14, 0},                   // 0.5 -> 0
        {99.4, 100, 14, 1},                   // 0.6 -> 1
        {-16382.6 + 20000, 20000, 14, 16383}, // 16382.6 -> 16383
        {-16382.4 + 20000, 20000, 14, 16382}, // 16382.4 -> 16382
        {-65534.5 + 65535, 65535, 16, 65535},
        {200, 100, 14, 0}, // negative
    };
    for (const auto& cs : cases) {
        LagState s(1, 1);
        std::vector<uint16_t> frame{0};
        s.Step(frame, 0, c, cs.depth);
        // Frame 0 comes from integer pixels, so a fractional value can only be planted in its ring
        // slot. It must happen after step 0, which fills that slot; step 1 then yields input -
        // previous, for example 100 - 99.5 = 0.5.
        s.ring[0][0] = cs.previous; // lag-free value of frame 0
        frame[0] = cs.input;
        s.Step(frame, 1, c, cs.depth);
        EXPECT_EQ(frame[0], cs.expected) << cs.previous;
    }
}

// Each call has one bad argument: a negative frame index, a null state array, a negative K, null
// coefficients or a null ring slot. The pixels must stay as they were.
TEST(LagStep, BadArgumentsDoNothing)
{
    const double c[8] = {0, 0, 0.5, 0, 0, 0, 0, 0};
    LagState s(1, 2);
    std::vector<uint16_t> frame{10, 20};
    LagStep(frame.data(), s.slots.data(), s.s1.data(), s.s2.data(), s.p.data(), s.q.data(), -1, c, 1, 14, 2);
    LagStep(frame.data(), s.slots.data(), nullptr, s.s2.data(), s.p.data(), s.q.data(), 1, c, 1, 14, 2);
    LagStep(frame.data(), s.slots.data(), s.s1.data(), s.s2.data(), s.p.data(), s.q.data(), 1, c, -1, 14, 2);
    LagStep(frame.data(), s.slots.data(), s.s1.data(), s.s2.data(), s.p.data(), s.q.data(), 1, nullptr, 1, 14, 2);
    // K = 1 needs two ring slots, and frame 1 would be stored in the second, which is null here.
    std::vector<double*> holes{s.slots[0], nullptr};
    LagStep(frame.data(), holes.data(), s.s1.data(), s.s2.data(), s.p.data(), s.q.data(), 1, c, 1, 14, 2);
    EXPECT_EQ(frame, (std::vector<uint16_t>{10, 20}));
}

} // namespace
