/*
 * Turns string events around anchor ticks into documents and weighs their terms by tf-idf.
 * anchor_segments gathers one document per distinct anchor from all series, and TfIdfModel accepts
 * documents of that shape. The model keeps a dense matrix with a row per document and a column per
 * term in sorted order, which weight relies on to find a term and average its column.
 */
#include "tavori/series/term_weights.hpp"
#include "tavori/interrupt.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

namespace tavori::series {

// Documents follow ascending anchor order, not the order given, and repeated anchors yield one. An
// anchor with no events keeps its place as an empty document.
std::vector<std::vector<std::string>> anchor_segments(std::span<const std::int64_t> anchors,
                                                      std::span<const StringBuffer* const> series,
                                                      std::int64_t left_delta, std::int64_t right_delta,
                                                      bool with_replacement) {
  if (left_delta < 0 || right_delta < 0) {
    throw std::invalid_argument("left_delta and right_delta must not be negative, got " + std::to_string(left_delta) +
                                " and " + std::to_string(right_delta));
  }
  std::vector<std::int64_t> sorted(anchors.begin(), anchors.end());
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  // Without replacement: per series, positions below taken[k] are used up.
  std::vector<std::size_t> taken(series.size(), 0);
  std::vector<std::vector<std::string>> docs;
  docs.reserve(sorted.size());
  InterruptCheck check;
  for (const std::int64_t t : sorted) {
    check(static_cast<std::int64_t>(16 * series.size()));
    std::vector<std::string> doc;
    for (std::size_t k = 0; k < series.size(); ++k) {
      const auto r = series[k]->range(saturated_sub(t, left_delta), saturated_add(t, right_delta), true);
      std::size_t begin = r.begin;
      if (!with_replacement) {
        // If one window covers positions [0, 4) and the next [2, 6), the second document gets only
        // 4 and 5. Ascending anchors make this work, since the earlier anchor claims shared events
        // first.
        begin = std::max(begin, taken[k]);
        taken[k] = std::max(taken[k], r.end);
      }
      for (std::size_t i = begin; i < r.end; ++i) doc.push_back(series[k]->values()[i]);
    }
    docs.push_back(std::move(doc));
  }
  return docs;
}

TfIdfModel::TfIdfModel(const std::vector<std::vector<std::string>>& documents) : n_docs_(documents.size()) {
  std::set<std::string> vocabulary;
  for (const auto& d : documents) vocabulary.insert(d.begin(), d.end());
  terms_.assign(vocabulary.begin(), vocabulary.end());
  std::map<std::string, std::size_t> index;
  for (std::size_t j = 0; j < terms_.size(); ++j) index.emplace(terms_[j], j);
  const std::size_t m = terms_.size();
  df_.assign(m, 0);
  weights_.assign(n_docs_ * m, 0.0);
  InterruptCheck check;
  for (std::size_t i = 0; i < n_docs_; ++i) {
    check(static_cast<std::int64_t>(m + documents[i].size()));
    // weights_ holds raw counts until the last loop turns them into tf-idf, because df_ must be
    // complete first.
    for (const auto& w : documents[i]) weights_[i * m + index.at(w)] += 1.0;
    for (std::size_t j = 0; j < m; ++j) {
      if (weights_[i * m + j] > 0.0) ++df_[j];
    }
  }
  idf_.resize(m);
  for (std::size_t j = 0; j < m; ++j) {
    // Every term comes from some document, so df_ is at least 1. A term present in all documents
    // gets log(1) = 0 and carries no weight.
    idf_[j] = std::log(static_cast<double>(n_docs_) / static_cast<double>(df_[j]));
  }
  for (std::size_t i = 0; i < n_docs_; ++i) {
    const double n = static_cast<double>(documents[i].size());
    // A term found twice among 4 words, in one of 2 documents, weighs 0.5 * ln 2, about 0.347. The
    // test on n avoids 0 / 0 for an empty document.
    for (std::size_t j = 0; j < m; ++j) weights_[i * m + j] = n > 0 ? weights_[i * m + j] / n * idf_[j] : 0.0;
  }
}

// Mean over all documents, including those without the term, so the 0.347 above averages to about
// 0.173 over 2 documents. Unknown terms give 0.
double TfIdfModel::weight(const std::string& term) const {
  const auto it = std::lower_bound(terms_.begin(), terms_.end(), term);
  if (it == terms_.end() || *it != term || n_docs_ == 0) return 0.0;
  const auto j = static_cast<std::size_t>(it - terms_.begin());
  double sum = 0.0;
  for (std::size_t i = 0; i < n_docs_; ++i) sum += weights_[i * terms_.size() + j];
  return sum / static_cast<double>(n_docs_);
}

std::string TfIdfModel::to_string() const {
  return "TFIDF(documents=" + std::to_string(n_docs_) + ", terms=" + std::to_string(terms_.size()) + ")";
}

}  // namespace tavori::series
