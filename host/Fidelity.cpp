// Fidelity of a correction against the synthetic panel's ground truth.
#include "host/Fidelity.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <map>
#include <ostream>
#include <sstream>

namespace fpdhost {

namespace {

// Margin of the good-pixel error over the noise floor that still counts as a sound correction, and
// the share of planted defects the search must find.
constexpr double kGoodMargin = 3.0;
// Repaired pixels are estimates, so their allowance grows with the signal. With a mean signal of
// 10000 and a noise floor of 5, the limit is 0.03 * 10000 + 3 + 5 = 308 grey levels.
constexpr double kRepairedShareOfSignal = 0.03;
constexpr double kFoundShare = 0.5;
// Taken of all panel pixels, defects included: a panel of 1,000,000 pixels tolerates 10,000
// wrongly marked ones and fails from 10,001.
constexpr double kFalseShare = 0.01;

// The x value of the fitted line. Without a gain correction the pixel's own gain is still in the
// corrected value, so it is multiplied in here; otherwise pixels with different gains would not
// lie on one line. A dose of 100 at gain 1.1 then counts as 110.
double Exposure(const SyntheticPanel& panel, const PanelImage& image, size_t i, bool gainApplied)
{
    const double dose = image.dose[i];
    return gainApplied ? dose : dose * panel.Gain()[i];
}

// An index beyond the map counts as unmarked, so an empty map simply means that no pixel was
// repaired.
bool Marked(const std::vector<uint8_t>& map, size_t i)
{
    return i < map.size() && map[i] != 0;
}

// `error` must already be absolute. The mean is not kept up to date here: the caller divides `sum`
// by `stats.pixels` once all images are through.
void Accumulate(ErrorStats& stats, double error, double& sum)
{
    ++stats.pixels;
    sum += error;
    stats.max = std::max(stats.max, error);
}

// Scores the map in two passes: single-pixel defects are settled as they are met, while the pixels
// of larger objects are only counted and judged afterwards, when their full size is known.
DefectTally TallyDefects(const SyntheticPanel& panel, const std::vector<uint8_t>& map)
{
    DefectTally tally;
    const auto& defects = panel.Defects();
    const size_t width = static_cast<size_t>(panel.Width());
    // Lines and the cluster are one object each; the others are single pixels.
    std::map<PanelDefect, std::pair<size_t, size_t>> grouped; // kind: (pixels, marked)
    for (size_t i = 0; i < defects.size(); ++i) {
        const PanelDefect kind = defects[i];
        if (kind == PanelDefect::None) {
            tally.falsePixels += Marked(map, i) ? 1 : 0;
            continue;
        }
        // The kind is the key, so all pixels of one kind are judged together as one object,
        // however they lie on the panel.
        if (kind == PanelDefect::Row || kind == PanelDefect::Column || kind == PanelDefect::Cluster ||
            kind == PanelDefect::Seam) {
            auto& [pixels, marked] = grouped[kind];
            ++pixels;
            marked += Marked(map, i) ? 1 : 0;
            continue;
        }
        ++tally.planted;
        if (Marked(map, i))
            ++tally.found;
        else
            tally.missed.push_back(std::string(PanelDefectName(kind)) + " (" + std::to_string(i % width) + "," +
                                   std::to_string(i / width) + ")");
    }
    for (const auto& [kind, counts] : grouped) {
        // Every group adds one to `planted`, whatever its size, so a long line weighs no more than
        // a single dead pixel. The integer arithmetic rounds the nine tenths up: a line of 15
        // pixels needs (135 + 9) / 10 = 14 marked.
        ++tally.planted;
        // A line counts as found when nine in ten of its pixels are marked, a cluster when all are.
        const size_t needed = kind == PanelDefect::Cluster ? counts.first : (counts.first * 9 + 9) / 10;
        if (counts.second >= needed)
            ++tally.found;
        else
            tally.missed.push_back(PanelDefectName(kind));
    }
    return tally;
}

} // namespace

// Needs a report whose `level`, `scale` and `gainApplied` are already set, because the truth is
// expressed in the engine's own grey levels through that fit.
std::vector<float> TruthOf(const SyntheticPanel& panel, const PanelImage& image, const FidelityReport& report)
{
    std::vector<float> truth(image.dose.size());
    for (size_t i = 0; i < truth.size(); ++i)
        truth[i] = static_cast<float>(report.level + report.scale * Exposure(panel, image, i, report.gainApplied));
    return truth;
}

// Works in a fixed order: fit the line over the good pixels, measure every error against it, then
// test the thresholds. The fit has to be complete before the first error is taken. `repairedMap`
// is indexed like the panel's pixels.
FidelityReport MeasureFidelity(const SyntheticPanel& panel, const std::vector<CorrectedImage>& images,
                               const std::vector<uint8_t>& repairedMap, bool gainApplied, FrameTiming timing)
{
    FidelityReport report;
    report.gainApplied = gainApplied;
    report.defectApplied = !repairedMap.empty();
    report.timing = timing;
    // Good means neither planted nor marked. A sound pixel marked by mistake is therefore measured
    // as repaired, and a planted defect that the map missed enters neither statistic; it shows up
    // only in the defect tally.
    auto good = [&](size_t i) { return !panel.IsDefect(i) && !Marked(repairedMap, i); };

    // Least-squares line through (exposure, corrected) of the good pixels.
    double n = 0, st = 0, sc = 0, stt = 0, stc = 0;
    for (const CorrectedImage& c : images) {
        for (size_t i = 0; i < c.corrected.size(); ++i) {
            if (!good(i))
                continue;
            const double t = Exposure(panel, *c.image, i, gainApplied);
            const double v = c.corrected[i];
            n += 1;
            st += t;
            sc += v;
            stt += t * t;
            stc += t * v;
        }
    }
    // Zero when there are no good pixels or all have the same exposure; scale and level then stay
    // 0 and the check on the scale below reports it. For the points (1, 12) and (3, 16) it is 2 *
    // 10 - 4 * 4 = 4, giving scale (2 * 60 - 4 * 28) / 4 = 2 and level (28 - 2 * 4) / 2 = 10.
    const double denominator = n * stt - st * st;
    if (n > 1 && std::abs(denominator) > 0) {
        report.scale = (n * stc - st * sc) / denominator;
        report.level = (sc - report.scale * st) / n;
    }

    double goodSum = 0, repairedSum = 0, floorSum = 0, signalSum = 0;
    for (const CorrectedImage& c : images) {
        const std::vector<float> truth = TruthOf(panel, *c.image, report);
        for (size_t i = 0; i < c.corrected.size(); ++i) {
            const double error = std::abs(static_cast<double>(c.corrected[i]) - truth[i]);
            if (good(i)) {
                Accumulate(report.good, error, goodSum);
                const double g = panel.Gain()[i];
                // A gain correction stretches a pixel's noise along with its signal, so the
                // expected noise is scaled by the same factor: at scale 1.0 a pixel of gain 0.8
                // has its floor raised by 1.25. The test on `g` also keeps a zero gain out of the
                // division.
                const double spread = gainApplied && g > 0 ? report.scale / g : 1.0;
                floorSum += panel.NoiseFloor(c.image->dose[i] * g) * spread;
                // The fitted level is an offset, not signal, so it is taken off before the sum
                // that sets the allowance for repaired pixels.
                signalSum += truth[i] - report.level;
            } else if (Marked(repairedMap, i)) {
                Accumulate(report.repaired, error, repairedSum);
            }
        }
    }
    // With no pixels in a group its mean stays 0 instead of becoming a division by zero.
    if (report.good.pixels > 0) {
        report.good.mean = goodSum / static_cast<double>(report.good.pixels);
        report.noiseFloor = floorSum / static_cast<double>(report.good.pixels);
    }
    if (report.repaired.pixels > 0)
        report.repaired.mean = repairedSum / static_cast<double>(report.repaired.pixels);
    if (report.defectApplied)
        report.defects = TallyDefects(panel, repairedMap);

    std::ostringstream text;
    text << std::fixed << std::setprecision(2);
    // A fit that failed or slopes the wrong way makes the errors meaningless, so this failure
    // replaces the one on the mean error.
    if (report.good.pixels == 0 || report.scale <= 0) {
        report.failures.push_back("no usable good pixel in the corrected images");
    } else if (report.good.mean > report.noiseFloor + kGoodMargin) {
        text << "good pixels: mean error " << report.good.mean << " above the noise floor " << report.noiseFloor
             << " + " << kGoodMargin;
        report.failures.push_back(text.str());
    }
    if (report.defectApplied) {
        const double meanSignal = report.good.pixels > 0 ? signalSum / static_cast<double>(report.good.pixels) : 0;
        const double allowed = kRepairedShareOfSignal * meanSignal + kGoodMargin + report.noiseFloor;
        if (report.repaired.pixels > 0 && report.repaired.mean > allowed) {
            // The stream may still hold the message about the good pixels; without emptying it,
            // that text would be repeated in front of this one.
            text.str("");
            text << "repaired pixels: mean error " << report.repaired.mean << " above " << allowed;
            report.failures.push_back(text.str());
        }
        // Exactly half is enough: of 7 planted defects 4 pass and 3 fail. With nothing planted the
        // comparison is 0 < 0 and no failure is raised.
        if (static_cast<double>(report.defects.found) < kFoundShare * static_cast<double>(report.defects.planted))
            report.failures.push_back("defect search: " + std::to_string(report.defects.found) + " of " +
                                      std::to_string(report.defects.planted) + " planted defects found");
        if (static_cast<double>(report.defects.falsePixels) > kFalseShare * static_cast<double>(panel.Pixels()))
            report.failures.push_back("defect search: " + std::to_string(report.defects.falsePixels) +
                                      " good pixels marked");
    }
    return report;
}

// The number format set here stays on `out` after the call, so a caller that prints other numbers
// to the same stream has to set its own.
void PrintFidelity(const FidelityReport& report, std::ostream& out)
{
    out << std::fixed << std::setprecision(2);
    // The scale gets four decimals because small differences in it matter over a large dose; the
    // precision is put back to two straight after it.
    out << "fidelity (corrected = " << report.level << " + " << std::setprecision(4) << report.scale
        << std::setprecision(2) << " x dose" << (report.gainApplied ? "" : " x pixel gain: no gain correction")
        << ")\n";
    out << "  good pixels:     mean |error| " << report.good.mean << ", max " << report.good.max << " over "
        << report.good.pixels << " pixels (noise floor " << report.noiseFloor << ")\n";
    if (!report.defectApplied) {
        out << "  repaired pixels: none (no defect template applied)\n";
    } else {
        out << "  repaired pixels: mean |error| " << report.repaired.mean << ", max " << report.repaired.max << " over "
            << report.repaired.pixels << " pixels\n";
        out << "  defects:         " << report.defects.found << " of " << report.defects.planted << " planted found, "
            << report.defects.missed.size() << " missed";
        // At most five names are listed. The opening bracket is written with the first name, so
        // the closing one below depends on the list not being empty.
        for (size_t k = 0; k < report.defects.missed.size() && k < 5; ++k)
            out << (k == 0 ? " (" : ", ") << report.defects.missed[k];
        if (!report.defects.missed.empty())
            out << (report.defects.missed.size() > 5 ? ", ...)" : ")");
        out << ", " << report.defects.falsePixels << " false pixels\n";
    }
    const FrameTiming& t = report.timing;
    // Both values are divisors, one in each figure. 20 frames in 0.5 s print as 25.00 ms per frame
    // and 40.0 frames/s.
    if (t.frames > 0 && t.seconds > 0.0)
        out << std::setprecision(2) << "  correction:      " << 1000.0 * t.seconds / t.frames << " ms per frame ("
            << std::setprecision(1) << t.frames / t.seconds << " frames/s over " << t.frames << " timed pushes)\n";
    else
        out << "  correction:      not timed\n";
    if (report.failures.empty()) {
        out << "  thresholds:      passed\n";
    } else {
        for (const std::string& f : report.failures)
            out << "  FAILED:          " << f << "\n";
    }
}

} // namespace fpdhost
