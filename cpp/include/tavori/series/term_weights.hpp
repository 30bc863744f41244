#pragma once
// TF-IDF over segments of keyed string series cut around anchor points.
//
// Each anchor tick t cuts one segment (a document): the values of the chosen
// series at ticks in [t - left_delta, t + right_delta].  With replacement, an
// observation counts in every segment whose window holds it; without, only in
// the first (anchors in time order).  Terms are the values.  For a term w and
// a document d of n terms: tf = count(w, d) / n (0 for an empty document),
// idf = ln(N / df(w)) over the N documents, df(w) the documents holding w;
// the weight of w in d is tf * idf, and a term's model weight is the mean of
// its weights over the documents.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tavori/series/buffer.hpp"

namespace tavori::series {

// Documents of the anchors (sorted, repeats dropped) over the series.
// Throws std::invalid_argument for a negative delta.
std::vector<std::vector<std::string>> anchor_segments(std::span<const std::int64_t> anchors,
                                                      std::span<const StringBuffer* const> series,
                                                      std::int64_t left_delta, std::int64_t right_delta,
                                                      bool with_replacement);

class TfIdfModel {
 public:
  explicit TfIdfModel(const std::vector<std::vector<std::string>>& documents);

  const std::vector<std::string>& terms() const { return terms_; }  // sorted
  const std::vector<double>& idf() const { return idf_; }
  const std::vector<std::int64_t>& document_frequency() const { return df_; }
  std::size_t documents() const { return n_docs_; }
  // Row-major documents x terms.
  const std::vector<double>& weights() const { return weights_; }
  // Mean weight of a term over the documents; 0 for an unknown term.
  double weight(const std::string& term) const;
  std::string to_string() const;

 private:
  std::vector<std::string> terms_;
  std::vector<double> idf_;
  std::vector<std::int64_t> df_;
  std::vector<double> weights_;
  std::size_t n_docs_ = 0;
};

}  // namespace tavori::series
