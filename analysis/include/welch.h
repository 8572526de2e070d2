#pragma once
// The power spectral density of an evenly sampled series by Welch's method
// (P. D. Welch, IEEE Trans. Audio Electroacoust. 15 (1967) 70-73): the
// series cut into segments that overlap by half, each with its mean
// removed and a Hann window applied, their periodograms averaged. The
// defaults are those scipy.signal.welch documents: segments of min(256, n)
// samples, the periodic Hann window, density scaling (units^2 per Hz), a
// one-sided spectrum (the power of negative frequencies folded onto the
// positive ones).

#include <vector>

namespace mfixdb {

struct Spectrum {
  std::vector<double> frequency;  // k * fs / segment, k = 0 .. segment / 2
  std::vector<double> density;
  int segment = 0;                // samples per segment
  int segments = 0;               // segments averaged
  double nyquist = 0;             // fs / 2
  double resolution = 0;          // fs / segment
  double dominant = 0;            // the frequency of the largest density above 0 Hz (0 without one)
};

// `samples` taken `fs` times per unit time; at least 2. Throws
// std::invalid_argument for fewer samples or fs not above 0.
Spectrum WelchDensity(const std::vector<double>& samples, double fs);

}  // namespace mfixdb
