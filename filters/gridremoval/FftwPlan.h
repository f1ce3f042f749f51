#pragma once
// Owners of FFTW buffers and plans, in single (float) and double precision.
//
// FFTW's planner is not thread-safe: every plan of the process is made and destroyed through
// FftPlan, which holds the one planner lock for it; executing a plan on its own buffers needs no
// lock. FftPlan counts the plans it makes, so a test can check that a frame makes none.
#include <fftw3.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>

// The process-wide lock of FFTW's planner.
std::mutex& FftwPlannerMutex();

// Plans made by FftPlan since the process started.
int64_t FftwPlansMade();

namespace fftw_detail {
void NotePlanMade();
}

// fftw_malloc'd array of n elements (FFTW's alignment), uninitialised; empty when n is 0 or the
// allocation fails.
template <typename T>
class FftBuffer {
public:
    FftBuffer() = default;
    explicit FftBuffer(size_t n)
        : data_(n ? static_cast<T*>(fftw_malloc(n * sizeof(T))) : nullptr), size_(data_ ? n : 0)
    {}
    FftBuffer(FftBuffer&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
    FftBuffer& operator=(FftBuffer&& o) noexcept
    {
        if (this != &o) {
            Reset();
            data_ = std::exchange(o.data_, nullptr);
            size_ = std::exchange(o.size_, 0);
        }
        return *this;
    }
    FftBuffer(const FftBuffer&) = delete;
    FftBuffer& operator=(const FftBuffer&) = delete;
    ~FftBuffer() { Reset(); }

    void Reset() noexcept
    {
        if (data_)
            fftw_free(data_);
        data_ = nullptr;
        size_ = 0;
    }
    T* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return data_ == nullptr; }
    T& operator[](size_t i) const { return data_[i]; }

private:
    T* data_ = nullptr;
    size_t size_ = 0;
};

// The FFTW types and calls of one precision.
template <typename Real>
struct Fftw;

template <>
struct Fftw<float> {
    using Complex = fftwf_complex;
    using Plan = fftwf_plan;
    static Plan RealToComplex(int n, float* in, Complex* out)
    {
        return fftwf_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
    }
    static Plan ComplexToReal(int n, Complex* in, float* out)
    {
        return fftwf_plan_dft_c2r_1d(n, in, out, FFTW_ESTIMATE);
    }
    static Plan RealToComplexMany(int n, int howMany, float* in, int inDist, Complex* out, int outDist)
    {
        return fftwf_plan_many_dft_r2c(1, &n, howMany, in, nullptr, 1, inDist, out, nullptr, 1, outDist, FFTW_ESTIMATE);
    }
    static Plan ComplexToRealMany(int n, int howMany, Complex* in, int inDist, float* out, int outDist)
    {
        return fftwf_plan_many_dft_c2r(1, &n, howMany, in, nullptr, 1, inDist, out, nullptr, 1, outDist, FFTW_ESTIMATE);
    }
    static void Execute(Plan p) { fftwf_execute(p); }
    static void Execute(Plan p, float* in, Complex* out) { fftwf_execute_dft_r2c(p, in, out); }
    static void Execute(Plan p, Complex* in, float* out) { fftwf_execute_dft_c2r(p, in, out); }
    static void Destroy(Plan p) { fftwf_destroy_plan(p); }
};

template <>
struct Fftw<double> {
    using Complex = fftw_complex;
    using Plan = fftw_plan;
    static Plan RealToComplex(int n, double* in, Complex* out)
    {
        return fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
    }
    static Plan ComplexToReal(int n, Complex* in, double* out)
    {
        return fftw_plan_dft_c2r_1d(n, in, out, FFTW_ESTIMATE);
    }
    static Plan RealToComplexMany(int n, int howMany, double* in, int inDist, Complex* out, int outDist)
    {
        return fftw_plan_many_dft_r2c(1, &n, howMany, in, nullptr, 1, inDist, out, nullptr, 1, outDist, FFTW_ESTIMATE);
    }
    static Plan ComplexToRealMany(int n, int howMany, Complex* in, int inDist, double* out, int outDist)
    {
        return fftw_plan_many_dft_c2r(1, &n, howMany, in, nullptr, 1, inDist, out, nullptr, 1, outDist, FFTW_ESTIMATE);
    }
    static void Execute(Plan p) { fftw_execute(p); }
    static void Execute(Plan p, double* in, Complex* out) { fftw_execute_dft_r2c(p, in, out); }
    static void Execute(Plan p, Complex* in, double* out) { fftw_execute_dft_c2r(p, in, out); }
    static void Destroy(Plan p) { fftw_destroy_plan(p); }
};

// One one-dimensional real transform, made with the estimating planner flag, out of place between
// the two buffers it was made on. The inverse is unnormalised: it multiplies by the length.
template <typename Real>
class FftPlan {
public:
    using Complex = typename Fftw<Real>::Complex;

    FftPlan() = default;
    FftPlan(FftPlan&& o) noexcept : plan_(std::exchange(o.plan_, nullptr)) {}
    FftPlan& operator=(FftPlan&& o) noexcept
    {
        if (this != &o) {
            Reset();
            plan_ = std::exchange(o.plan_, nullptr);
        }
        return *this;
    }
    FftPlan(const FftPlan&) = delete;
    FftPlan& operator=(const FftPlan&) = delete;
    ~FftPlan() { Reset(); }

    // Forward transform of n reals into n/2 + 1 bins; empty when n < 1 or FFTW makes no plan.
    static FftPlan Forward(int n, Real* in, Complex* out)
    {
        return Make([&] { return Fftw<Real>::RealToComplex(n, in, out); }, n, in, out);
    }
    // Inverse transform of n/2 + 1 bins into n reals (the input bins are overwritten).
    static FftPlan Inverse(int n, Complex* in, Real* out)
    {
        return Make([&] { return Fftw<Real>::ComplexToReal(n, in, out); }, n, in, out);
    }
    // Forward transforms of howMany lines of n reals, inDist apart, into howMany lines of n/2 + 1
    // bins, outDist apart.
    static FftPlan ForwardMany(int n, int howMany, Real* in, int inDist, Complex* out, int outDist)
    {
        return Make([&] { return Fftw<Real>::RealToComplexMany(n, howMany, in, inDist, out, outDist); }, n, in, out);
    }
    // The inverse of ForwardMany (the input bins are overwritten).
    static FftPlan InverseMany(int n, int howMany, Complex* in, int inDist, Real* out, int outDist)
    {
        return Make([&] { return Fftw<Real>::ComplexToRealMany(n, howMany, in, inDist, out, outDist); }, n, in, out);
    }

    void Reset() noexcept
    {
        if (plan_) {
            std::lock_guard<std::mutex> lock(FftwPlannerMutex());
            Fftw<Real>::Destroy(plan_);
        }
        plan_ = nullptr;
    }
    bool empty() const { return plan_ == nullptr; }
    void Execute() const { Fftw<Real>::Execute(plan_); }
    // The plan on other buffers of the same layout and alignment (fftw_malloc'd); thread-safe, so
    // every lane runs the one plan on buffers of its own.
    void Execute(Real* in, Complex* out) const { Fftw<Real>::Execute(plan_, in, out); }
    void Execute(Complex* in, Real* out) const { Fftw<Real>::Execute(plan_, in, out); }

private:
    template <typename MakeFn, typename In, typename Out>
    static FftPlan Make(MakeFn make, int n, In* in, Out* out)
    {
        FftPlan p;
        if (n < 1 || in == nullptr || out == nullptr)
            return p;
        std::lock_guard<std::mutex> lock(FftwPlannerMutex());
        p.plan_ = make();
        fftw_detail::NotePlanMade();
        return p;
    }
    typename Fftw<Real>::Plan plan_ = nullptr;
};
