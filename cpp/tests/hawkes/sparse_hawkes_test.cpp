/*
 * Checks a Hawkes process likelihood and fit whose events are excited by only a limited number of
 * predecessors. Seeded random event sequences go through the library's log likelihood and are
 * compared with a plain double loop that evaluates the same formula term by term. A longer
 * sequence is fitted twice, with different thread settings, to compare the event attributions and
 * the likelihood trace. The remaining test covers which inputs validation accepts or refuses.
 */
#include "tavori/hawkes/sparse_hawkes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

namespace th = tavori::hawkes;
using std::int64_t;

namespace {

struct Seq {
  std::vector<double> t;
  std::vector<int64_t> type;
};

// Gaps are exponential with rate 2, so events lie 0.5 apart on average and the times come out
// ascending, as validation demands. The seed fixes the whole sequence.
Seq random_events(int64_t n, int64_t k, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::exponential_distribution<double> gap(2.0);
  std::uniform_int_distribution<int64_t> pick(0, k - 1);
  Seq s;
  double t = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    t += gap(gen);
    s.t.push_back(t);
    s.type.push_back(pick(gen));
  }
  return s;
}

// Direct double loop: sum of log intensities minus the integral of the
// intensity, each event acting until it leaves the window of later events.
double reference_loglik(const Seq& s, int64_t k, int64_t nh, th::Decay decay, double eta,
                        const std::vector<double>& mu, const std::vector<double>& beta,
                        const std::vector<double>& a) {
  auto phi = [&](double b, double dt) {
    return decay == th::Decay::kExponential ? b * std::exp(-b * dt)
                                            : (eta - 1) * b * std::pow(1 + b * dt, -eta);
  };
  // The integral of phi from 0 to w, for both decays. It tends to 1 as w grows, so a[d * k + j] is
  // the expected number of type d events that one type j event triggers directly under an
  // unlimited window.
  auto cdf = [&](double b, double w) {
    return decay == th::Decay::kExponential ? 1 - std::exp(-b * w)
                                            : 1 - std::pow(1 + b * w, 1 - eta);
  };
  const int64_t last = static_cast<int64_t>(s.t.size()) - 1;
  double ll = 0.0;
  // Starts at 1 because event 0 opens the observation span: it excites later events but has no log
  // term of its own.
  for (int64_t n = 1; n <= last; ++n) {
    double lam = mu[s.type[n]];
    for (int64_t i = std::max<int64_t>(0, n - nh); i < n; ++i)
      lam += a[s.type[n] * k + s.type[i]] * phi(beta[s.type[i]], s.t[n] - s.t[i]);
    ll += std::log(lam);
  }
  for (int64_t d = 0; d < k; ++d) ll -= mu[d] * (s.t[last] - s.t[0]);
  // An event stops acting at the event nh places later, or at the last one. With nh = 5 and last =
  // 59, event 57 acts until event 59, and event 59 itself adds cdf(0) = 0.
  for (int64_t i = 0; i <= last; ++i)
    for (int64_t d = 0; d < k; ++d)
      ll -= a[d * k + s.type[i]] * cdf(beta[s.type[i]], s.t[std::min(i + nh, last)] - s.t[i]);
  return ll;
}

struct LoglikCase {
  th::Decay decay;
  double eta;
  int64_t nh;
};

class LoglikTest : public ::testing::TestWithParam<LoglikCase> {};

TEST_P(LoglikTest, MatchesDirectLoop) {
  const auto c = GetParam();
  const Seq s = random_events(60, 3, 7);
  const std::vector<double> mu{0.3, 0.2, 0.5}, beta{1.5, 0.7, 3.0};
  // Row is the excited type, column the exciting one: a[0 * 3 + 2] = 0.4 is what type 2 adds to
  // type 0.
  const std::vector<double> a{0.1, 0.0, 0.4, 0.2, 0.3, 0.01, 0.05, 0.6, 0.2};
  th::Settings st;
  st.decay = c.decay;
  st.eta = c.eta;
  const th::Events ev{s.t, s.type, 3, c.nh};
  EXPECT_NEAR(th::log_likelihood(ev, st, mu, beta, a),
              reference_loglik(s, 3, c.nh, c.decay, c.eta, mu, beta, a), 1e-9);
}

// With 60 events, a window of 59 keeps every predecessor, while 0 keeps none and leaves only the
// base rates mu.
INSTANTIATE_TEST_SUITE_P(Kernels, LoglikTest,
                         ::testing::Values(LoglikCase{th::Decay::kExponential, 2.0, 5},
                                           LoglikCase{th::Decay::kPower, 2.0, 59},
                                           LoglikCase{th::Decay::kPower, 3.5, 1},
                                           LoglikCase{th::Decay::kExponential, 2.0, 0}));

TEST(SparseHawkes, InstanceProbabilitiesSumToOneAndThreadsAgree) {
  const Seq s = random_events(3000, 4, 11);
  const int64_t nh = 40, rows = 3000;
  std::vector<double> qs1(rows), qh1(rows * nh), qs4(rows), qh4(rows * nh);
  th::Settings st;
  st.itr_max = 5;
  const th::Events ev{s.t, s.type, 4, nh};
  const th::Fit one = th::fit_sparse_hawkes(ev, st, {qs1, qh1});
  st.threads = 4;
  const th::Fit four = th::fit_sparse_hawkes(ev, st, {qs4, qh4});
  EXPECT_TRUE(std::isnan(qs1[0]));
  // Event 0 has no probabilities to sum. Events before the 40th have fewer predecessors than
  // slots, yet all 40 slots are added, so the spare ones must contribute zero.
  for (int64_t n = 1; n < rows; ++n) {
    double total = qs1[n];
    for (int64_t j = 0; j < nh; ++j) total += qh1[n * nh + j];
    ASSERT_NEAR(total, 1.0, 1e-12) << n;
    ASSERT_NEAR(qs1[n], qs4[n], 1e-9);
  }
  ASSERT_EQ(one.loglik.size(), four.loglik.size());
  for (std::size_t i = 0; i < one.loglik.size(); ++i)
    EXPECT_NEAR(one.loglik[i], four.loglik[i], 1e-6 * std::abs(one.loglik[i]));
}

TEST(SparseHawkes, RefusesBadInput) {
  const std::vector<double> t{0.0, 2.0, 1.0};
  const std::vector<int64_t> type{0, 1, 0};
  th::Settings st;
  EXPECT_THROW(th::validate({t, type, 2, 1}, st), std::invalid_argument);  // not ascending
  const std::vector<double> ok{0.0, 1.0, 2.0};
  // The last of three events has two predecessors, so a window of 2 is the largest accepted here.
  EXPECT_NO_THROW(th::validate({ok, type, 2, 2}, st));
  EXPECT_THROW(th::validate({ok, type, 2, 3}, st), std::invalid_argument);  // Nh > N
  EXPECT_THROW(th::validate({ok, type, 1, 1}, st), std::invalid_argument);  // type out of range
  st.epsilon = 0.0;
  EXPECT_THROW(th::validate({ok, type, 2, 1}, st), std::invalid_argument);
}

}  // namespace
