// Periodogram season detection and the season-length selector.
#include "tavori/forecasting/seasons.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>

#include "tavori/forecasting/series_tools.hpp"
#include "tavori/forecasting/unit_root.hpp"
#include "tavori/interrupt.hpp"

namespace tavori::forecasting {

namespace {

// Non-finite values filled along the line between their finite neighbours
// (held flat at the ends); empty when no value is finite.
std::vector<double> filled(std::span<const double> y) {
  std::vector<double> x(y.begin(), y.end());
  std::vector<std::size_t> known;
  for (std::size_t t = 0; t < x.size(); ++t)
    if (std::isfinite(x[t])) known.push_back(t);
  if (known.empty()) return {};
  if (known.size() == x.size()) return x;
  for (std::size_t t = 0; t < known.front(); ++t) x[t] = x[known.front()];
  for (std::size_t t = known.back() + 1; t < x.size(); ++t) x[t] = x[known.back()];
  for (std::size_t i = 0; i + 1 < known.size(); ++i) {
    const std::size_t a = known[i], b = known[i + 1];
    for (std::size_t t = a + 1; t < b; ++t)
      x[t] = x[a] + (x[b] - x[a]) * static_cast<double>(t - a) / static_cast<double>(b - a);
  }
  return x;
}

// y minus its least-squares line.
void detrend(std::vector<double>& y) {
  const std::size_t n = y.size();
  const double t_mean = 0.5 * static_cast<double>(n - 1);
  double y_mean = 0.0;
  for (double v : y) y_mean += v / static_cast<double>(n);
  const double b = trend_slope(y, y_mean);
  for (std::size_t t = 0; t < n; ++t) y[t] -= y_mean + b * (static_cast<double>(t) - t_mean);
}

struct Candidate {
  std::int64_t length;
  double power;
};

// L is a multiple of s within delta percent of L.
bool is_sub_season(std::int64_t s, std::int64_t longer, double delta) {
  if (s >= longer) return false;
  const double ratio = static_cast<double>(longer) / static_cast<double>(s);
  const double r = std::round(ratio);
  if (r < 2.0) return false;
  return std::abs(static_cast<double>(longer) - r * static_cast<double>(s)) <=
         delta / 100.0 * static_cast<double>(longer) + 1e-9;
}

using Lengths = std::map<std::int64_t, double>;  // season length -> power

// Periodogram of a series of n values: Hann window (its side lobes fall
// below 1e-3 of the main lobe), then zero padding to at least four times the
// length for a finer grid.
struct Periodogram {
  std::vector<double> power;  // bins 0 .. nfft / 2
  std::size_t nfft = 0;
  std::size_t n = 0;

  // Bins per Fourier frequency (>= 4).
  double pad() const { return static_cast<double>(nfft) / static_cast<double>(n); }
};

Periodogram tapered_periodogram(std::vector<double> x) {
  const std::size_t n = x.size();
  for (std::size_t t = 0; t < n; ++t)
    x[t] *= 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * (static_cast<double>(t) + 0.5) / static_cast<double>(n)));
  Periodogram pg;
  pg.power = padded_power_spectrum(std::move(x), 4 * n);
  pg.nfft = pg.power.size();
  pg.power.resize(pg.nfft / 2 + 1);
  pg.n = n;
  return pg;
}

// 1 / the background spectrum's shape at Fourier frequency j of n values:
// 1 - 2 rho cos w + rho^2 for an AR(1) background; rho = 1 + r codes the
// mixture (1 - r) + r (1 - cos w) of white and blue noise.
double inverse_shape(double rho, double j, std::size_t n) {
  const double c = std::cos(2.0 * std::numbers::pi * j / static_cast<double>(n));
  if (rho > 1.0) return 1.0 / (2.0 - rho + (rho - 1.0) * (1.0 - c));
  return 1.0 - 2.0 * rho * c + rho * rho;
}

// The noise background of a periodogram and the number of Fourier
// frequencies it was fitted to.
struct Background {
  double rho = 0.0;
  double level = 0.0;
  std::size_t ordinates = 0;
};

// Background: the spectrum of an AR(1) process, sigma2 / (1 - 2 rho cos w +
// rho^2), fitted to the Fourier frequencies' power robustly (least absolute
// deviation of the log power over a grid of rho, sigma2 from the median), so
// that the few bins of seasonal peaks do not move it while red noise does.
// The changes of a wandering series may instead hold the white steps of the
// wander and the differenced (blue) noise about it: for them the mixtures
// (1 - r) + r (1 - cos w), 0 < r <= 0.99, are candidates too (coded as rho =
// 1 + r).  Empty with fewer than two Fourier frequencies.
std::optional<Background> fit_background(const Periodogram& pg, bool changes) {
  const std::size_t n = pg.n;
  const double pad = pg.pad();
  std::vector<double> log_ordinates;  // [j - 1]: Fourier frequency j
  for (std::size_t j = 1; j <= n / 2; ++j) {
    const auto k = static_cast<std::size_t>(std::llround(static_cast<double>(j) * pad));
    if (k >= pg.power.size()) break;
    log_ordinates.push_back(std::log(std::max(pg.power[k], 1e-300)));
  }
  const std::size_t m = log_ordinates.size();
  if (m < 2) return std::nullopt;
  Background bg;
  bg.ordinates = m;
  double least = std::numeric_limits<double>::infinity();
  std::vector<double> whitened(m);
  for (int step = 0; step <= (changes ? 41 : 21); ++step) {
    const double candidate = step <= 19   ? 0.05 * step
                             : step == 20 ? 0.98
                             : step == 21 ? 0.995
                                          : 1.0 + std::min(0.05 * (step - 21), 0.99);
    for (std::size_t j = 1; j <= m; ++j)
      whitened[j - 1] = log_ordinates[j - 1] + std::log(inverse_shape(candidate, static_cast<double>(j), n));
    std::vector<double> sorted(whitened);
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(m / 2), sorted.end());
    const double median = sorted[m / 2];
    double deviation = 0.0;
    for (double v : whitened) deviation += std::abs(v - median);
    if (deviation < least) {
      least = deviation;
      bg.rho = candidate;
      bg.level = std::exp(median) / std::numbers::ln2;
    }
  }
  return bg;
}

// Lengths of the periodogram's peaks, with their power.  A peak must beat
// the level that the largest of n / 2 noise ordinates passes 0.1 % of the
// time, and 1 % of the highest peak (above any side lobe); its length is
// the nearest whole one to its period, kept when the autocorrelation of
// resid has a hill within 20 % of it.
Lengths spectral_peaks(const Periodogram& pg, const Background& bg, std::span<const double> resid) {
  const std::vector<double>& power = pg.power;
  const double pad = pg.pad();
  double highest = 0.0;
  for (std::size_t k = 1; k < power.size(); ++k) highest = std::max(highest, power[k]);
  const double factor = std::log(static_cast<double>(bg.ordinates)) + std::log(1000.0);
  const auto threshold = [&](std::size_t k) {
    return std::max(factor * bg.level / inverse_shape(bg.rho, static_cast<double>(k) / pad, pg.n), 0.01 * highest);
  };

  const auto max_lag = static_cast<std::int64_t>(pg.n / 2);
  const auto acf = autocorrelation(resid, static_cast<std::size_t>(max_lag) + 1);
  const auto r = [&](std::int64_t lag) {
    return lag >= 1 && lag <= static_cast<std::int64_t>(acf.size()) ? acf[static_cast<std::size_t>(lag - 1)] : -1.0;
  };
  Lengths found;
  for (std::size_t k = 1; k < power.size(); ++k) {
    const double right = k + 1 < power.size() ? power[k + 1] : 0.0;
    if (!(power[k] > threshold(k) && power[k] >= power[k - 1] && power[k] >= right)) continue;
    // The peak's frequency refined by a parabola through the logarithms of
    // the three bins (the Hann main lobe is nearly Gaussian).
    double offset = 0.0;
    if (k + 1 < power.size() && power[k - 1] > 0.0 && power[k + 1] > 0.0) {
      const double a = std::log(power[k - 1]), b = std::log(power[k]), c = std::log(power[k + 1]);
      const double den = a - 2.0 * b + c;
      if (den < 0.0) offset = std::clamp(0.5 * (a - c) / den, -0.5, 0.5);
    }
    const double period = static_cast<double>(pg.nfft) / (static_cast<double>(k) + offset);
    if (period < 1.5 || period > static_cast<double>(max_lag) + 0.5) continue;
    // The season is the nearest whole length, when the autocorrelation has a
    // hill within 20 % of it (the shortest season, 2, has none to its left).
    const std::int64_t best = std::clamp<std::int64_t>(std::llround(period), 2, max_lag);
    const auto lo = std::max<std::int64_t>(2, static_cast<std::int64_t>(std::floor(0.8 * period)));
    const auto hi = std::min<std::int64_t>(max_lag, static_cast<std::int64_t>(std::ceil(1.2 * period)));
    bool hill = best == 2 && r(2) > 0.0;
    for (std::int64_t lag = lo; lag <= hi && !hill; ++lag)
      hill = r(lag) > 0.0 && r(lag) >= r(lag - 1) && r(lag) >= r(lag + 1);
    if (!hill) continue;
    auto& p = found[best];
    p = std::max(p, power[k]);
  }
  return found;
}

// A long period is hard to place exactly from few cycles: one within 2 %
// of a multiple of a stronger season is that multiple (a week of days).
Lengths snap_to_multiples(const Lengths& found) {
  std::vector<std::pair<std::int64_t, double>> by_power(found.begin(), found.end());
  std::sort(by_power.begin(), by_power.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  Lengths snapped;
  for (std::size_t i = 0; i < by_power.size(); ++i) {
    auto [len, p] = by_power[i];
    for (std::size_t j = 0; j < i; ++j) {
      const std::int64_t base = by_power[j].first;
      const auto times = static_cast<std::int64_t>(std::llround(static_cast<double>(len) / static_cast<double>(base)));
      if (times >= 2 && std::abs(static_cast<double>(len - times * base)) <= 0.02 * static_cast<double>(len)) {
        len = times * base;
        break;
      }
    }
    auto& slot = snapped[len];
    slot = std::max(slot, p);
  }
  return snapped;
}

// Lengths within 10 % of each other are one season: the stronger stays.
void merge_close_lengths(Lengths& found) {
  for (auto it = found.begin(); it != found.end() && std::next(it) != found.end();) {
    auto next = std::next(it);
    if (static_cast<double>(next->first - it->first) > 0.1 * static_cast<double>(next->first)) {
      it = next;
      continue;
    }
    if (next->second > it->second) {
      it = found.erase(it);
    } else {
      found.erase(next);
    }
  }
}

// Nested seasonal profiles settle which of two related lengths is the
// season.  The profile of length L (the mean of every phase) explains a
// share R2(L) of the variance; when L is a multiple of s it contains the
// profile of s, and an F test tells whether the extra phases of L explain
// more than noise would.
class NestedProfiles {
 public:
  explicit NestedProfiles(std::span<const double> resid)
      : resid_(resid), n_(resid.size()), total_(std::inner_product(resid.begin(), resid.end(), resid.begin(), 0.0)) {}

  // R2 of the profile of the given length.
  double share(std::int64_t length) {
    if (const auto it = cache_.find(length); it != cache_.end()) return it->second;
    std::vector<double> sum(static_cast<std::size_t>(length), 0.0), count(static_cast<std::size_t>(length), 0.0);
    for_each_checked(0, n_, 1, [&](std::size_t t) {
      sum[t % static_cast<std::size_t>(length)] += resid_[t];
      count[t % static_cast<std::size_t>(length)] += 1.0;
    });
    double between = 0.0;
    for (std::size_t j = 0; j < sum.size(); ++j) between += count[j] > 0.0 ? sum[j] * sum[j] / count[j] : 0.0;
    const double out = total_ > 0.0 ? std::min(between / total_, 1.0) : 0.0;
    cache_[length] = out;
    return out;
  }

  // L (a multiple of s) explains significantly more than s, at the 0.1 % level.
  bool longer_explains_more(std::int64_t s_len, std::int64_t l_len) {
    const double df1 = static_cast<double>(l_len - s_len);
    const double df2 = static_cast<double>(n_) - static_cast<double>(l_len);
    if (df1 <= 0.0 || df2 <= 0.0) return false;
    const double gain = share(l_len) - share(s_len), rest = 1.0 - share(l_len);
    if (!(gain > 0.0)) return false;
    if (!(rest > 0.0)) return true;
    const double f = (gain / df1) / (rest / df2);
    // Wilson-Hilferty: chi-square quantile over its degrees of freedom.
    const double a = 2.0 / (9.0 * df1);
    const double critical = std::pow(1.0 - a + 3.09 * std::sqrt(a), 3.0) * (1.0 + 3.0 / df2);
    return f > critical;
  }

  // s alone explains little of what L does: s is a harmonic of L, not a season.
  bool harmonic_of(std::int64_t s_len, std::int64_t l_len) {
    return longer_explains_more(s_len, l_len) && share(s_len) < 0.5 * share(l_len);
  }

  std::size_t size() const { return n_; }

 private:
  std::span<const double> resid_;
  std::size_t n_;
  double total_;
  std::map<std::int64_t, double> cache_;
};

// A candidate that is a harmonic of one of its multiples (up to four times,
// at most max_lag) becomes that multiple: 3 and 6 become 12 when 12's own
// peak is weak.
Lengths promote_harmonics(const Lengths& found, NestedProfiles& profiles, std::int64_t max_lag) {
  const std::size_t n = profiles.size();
  Lengths promoted;
  for (const auto& [len, p] : found) {
    std::int64_t target = len;
    double best_fit = -std::numeric_limits<double>::infinity();
    for (std::int64_t mult = 2; mult <= 4 && mult * len <= max_lag; ++mult) {
      const std::int64_t l_len = mult * len;
      if (!profiles.harmonic_of(len, l_len)) continue;
      const double adjusted = 1.0 - (1.0 - profiles.share(l_len)) * static_cast<double>(n - 1) /
                                        static_cast<double>(n - static_cast<std::size_t>(l_len));
      if (adjusted > best_fit) {
        best_fit = adjusted;
        target = l_len;
      }
    }
    auto& slot = promoted[target];
    slot += p;
  }
  return promoted;
}

// Of two candidates where one divides the other, the longer goes when it
// explains no more than the shorter.
Lengths drop_idle_multiples(const Lengths& promoted, NestedProfiles& profiles) {
  const auto divides = [](std::int64_t s_len, std::int64_t l_len) { return l_len > s_len && l_len % s_len == 0; };
  Lengths kept;
  for (const auto& [len, p] : promoted) {
    bool drop = false;
    for (const auto& [other, q] : promoted) drop |= divides(other, len) && !profiles.longer_explains_more(other, len);
    if (!drop) kept[len] = p;
  }
  return kept;
}

// A season that fits a longer season a whole number of times (within the
// tolerance) is its sub-season and not reported.
void drop_sub_seasons(Lengths& kept, double sub_season_percent_delta) {
  for (auto it = kept.begin(); it != kept.end();) {
    const std::int64_t len = it->first;
    const bool sub = std::any_of(kept.begin(), kept.end(), [&](const auto& other) {
      return is_sub_season(len, other.first, sub_season_percent_delta);
    });
    it = sub ? kept.erase(it) : std::next(it);
  }
}

// Up to max_seasons lengths, strongest first (the longer of equal power).
std::vector<std::int64_t> strongest(const Lengths& kept, std::size_t max_seasons) {
  std::vector<Candidate> candidates;
  for (const auto& [length, p] : kept) candidates.push_back({length, p});
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.power > b.power || (a.power == b.power && a.length > b.length);
  });
  std::vector<std::int64_t> out;
  for (const auto& c : candidates) {
    if (out.size() == max_seasons) break;
    out.push_back(c.length);
  }
  return out;
}

// Seasons of x, a series without trend (see detect_seasons); `changes`: x
// holds the first differences of the series.
std::vector<std::int64_t> seasons_of(std::vector<double> x, bool changes, std::size_t max_seasons,
                                     double sub_season_percent_delta, bool keep_sub_seasons) {
  const std::vector<double> resid = x;  // for the autocorrelation check and the profiles, untapered
  const Periodogram pg = tapered_periodogram(std::move(x));
  const auto background = fit_background(pg, changes);
  if (!background) return {};
  Lengths found = snap_to_multiples(spectral_peaks(pg, *background, resid));
  merge_close_lengths(found);
  NestedProfiles profiles(resid);
  Lengths kept = drop_idle_multiples(promote_harmonics(found, profiles, static_cast<std::int64_t>(pg.n / 2)), profiles);
  // The rest are seasons, less their sub-seasons unless those are wanted.
  if (!keep_sub_seasons) drop_sub_seasons(kept, sub_season_percent_delta);
  return strongest(kept, max_seasons);
}

}  // namespace

std::vector<std::int64_t> detect_seasons(std::span<const double> y, std::size_t max_seasons,
                                         double sub_season_percent_delta, bool keep_sub_seasons) {
  if (max_seasons == 0 || y.size() < kMinSeasonData) return {};
  std::vector<double> x = filled(y);
  if (x.empty()) return {};
  // A wandering level (a random walk, a trend that bends) leaves most of the
  // power at the lowest frequencies of the detrended series, where it can
  // bury a season and swamp the seasonal profiles.  When the KPSS test of
  // trend stationarity rejects at the 1 % level, the step-to-step changes,
  // which keep the season and lose the wander, are searched instead.
  detrend(x);
  if (x.size() > kMinSeasonData) {
    constexpr double kTrendKpss1 = 0.216;
    if (kpss_statistic(x, kpss_lags(x.size())) > kTrendKpss1) {
      std::vector<double> changes = difference(filled(y), 1);
      detrend(changes);
      return seasons_of(std::move(changes), true, max_seasons, sub_season_percent_delta, keep_sub_seasons);
    }
  }
  return seasons_of(std::move(x), false, max_seasons, sub_season_percent_delta, keep_sub_seasons);
}

std::int64_t strongest_season_up_to(std::span<const double> y, std::int64_t max_length) {
  // Candidates enough for a few seasons and their sub-seasons.
  constexpr std::size_t kCandidates = 6;
  if (max_length < 2) return 1;
  // The seasons first, then their sub-seasons too.
  for (const bool sub_seasons : {false, true})
    for (const std::int64_t m : detect_seasons(y, kCandidates, 0.0, sub_seasons))
      if (m <= max_length) return m;
  return 1;
}

SeasonPicker::SeasonPicker(double sub_season_percent_delta) : delta_(sub_season_percent_delta) {
  if (!(delta_ >= 0.0) || !std::isfinite(delta_))
    throw std::invalid_argument("sub_season_percent_delta must be a finite number of at least 0");
}

std::int64_t SeasonPicker::season_length(std::span<const double> y) const {
  if (y.size() < kMinSeasonData) return -1;
  const auto seasons = detect_seasons(y, 1, delta_);
  return seasons.empty() ? 1 : seasons.front();
}

std::vector<std::int64_t> SeasonPicker::multi_season_length(std::int64_t max_seasons,
                                                            std::span<const double> y) const {
  if (max_seasons < 0) throw std::invalid_argument("the number of seasons must not be negative");
  if (y.size() < kMinSeasonData) return {-1};
  return detect_seasons(y, static_cast<std::size_t>(max_seasons), delta_);
}

}  // namespace tavori::forecasting
