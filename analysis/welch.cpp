/*
 * Estimates the spectral density of an evenly sampled series by Welch's method: overlapping
 * segments lose their mean, are windowed and transformed, and their squared magnitudes are
 * averaged. The transform is a plain sum, affordable because a segment has at most 256 samples.
 * The cost therefore grows linearly with the length of a long series.
 */
#include "welch.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>

namespace mfixdb {

Spectrum WelchDensity(const std::vector<double>& x, double fs) {
  if (x.size() < 2) throw std::invalid_argument("a spectrum needs at least 2 samples");
  if (!(fs > 0) || !std::isfinite(fs)) throw std::invalid_argument("a spectrum needs a sampling rate above 0");
  const size_t n = x.size();
  const size_t m = std::min<size_t>(256, n);
  const size_t overlap = m / 2, step = m - overlap;
  // 1000 samples give m = 256, step = 128 and (1000 - 128) / 128 = 6 segments; the 104 samples
  // after the last full segment are not used.
  const size_t segments = (n - overlap) / step;
  std::vector<double> window(m);
  double power = 0;
  for (size_t i = 0; i < m; ++i) {
    // Dividing by m and not m - 1 gives the periodic Hann window: 0, 0.5, 1, 0.5 for m = 4.
    window[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(m));
    power += window[i] * window[i];
  }
  const size_t bins = m / 2 + 1;
  // Twiddle factors e^(-2 pi i q / m), q = 0 .. m-1.
  std::vector<std::complex<double>> twiddle(m);
  for (size_t q = 0; q < m; ++q)
    twiddle[q] = std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(q) / static_cast<double>(m));
  std::vector<double> sum(bins, 0.0), piece(m);
  for (size_t s = 0; s < segments; ++s) {
    const double* seg = x.data() + s * step;
    double mean = 0;
    for (size_t i = 0; i < m; ++i) mean += seg[i];
    mean /= static_cast<double>(m);
    for (size_t i = 0; i < m; ++i) piece[i] = (seg[i] - mean) * window[i];
    for (size_t k = 0; k < bins; ++k) {
      std::complex<double> acc = 0;
      // The factors repeat after m steps, so the remainder finds the right one in the table.
      for (size_t i = 0; i < m; ++i) acc += piece[i] * twiddle[(k * i) % m];
      sum[k] += std::norm(acc);
    }
  }
  Spectrum out;
  out.segment = static_cast<int>(m);
  out.segments = static_cast<int>(segments);
  out.nyquist = fs / 2;
  out.resolution = fs / static_cast<double>(m);
  const double scale = 1.0 / (fs * power * static_cast<double>(segments));
  double best = -1;
  for (size_t k = 0; k < bins; ++k) {
    double d = sum[k] * scale;
    // One-sided: every bin but 0 Hz (and the Nyquist bin of an even
    // segment) stands for its negative twin too.
    if (k != 0 && !(m % 2 == 0 && k == m / 2)) d *= 2;
    out.frequency.push_back(static_cast<double>(k) * fs / static_cast<double>(m));
    out.density.push_back(d);
    // 0 Hz cannot be dominant, and of equal peaks the lowest frequency stays.
    if (k > 0 && d > best) {
      best = d;
      out.dominant = out.frequency.back();
    }
  }
  return out;
}

}  // namespace mfixdb
