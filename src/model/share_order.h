#pragma once

// The factors in the order a reader wants them: by their share of the
// data's sum of squares (factors.tsv's "share"), largest first, with the
// running total, so that "the first five factors explain 40 %" can be read
// off. The fit keeps the factors in its own order (that of LAM), which
// says nothing about their size.

#include <vector>

struct ShareOrder {
  std::vector<int>
      order;  // factor numbers from 0, largest share first (ties: earlier first; NaN last)
  std::vector<double> cumulative;  // cumulative[r]: the shares of order[0..r] summed
};

ShareOrder order_by_share(const std::vector<double>& share);
