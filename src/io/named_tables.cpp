#include "io/named_tables.h"

#include <charconv>
#include <string>

#include "io/table_names.h"

namespace {

// Line r holds value(r, k) for k < columns, under a header of the factors'
// names (or of `title`, for a table of one column); written a line at a
// time.
template <typename Value>
void write_table(std::ostream& out,
                 const char* corner,
                 Eigen::Index lines,
                 Eigen::Index columns,
                 const std::vector<std::string>& names,
                 Value value,
                 const char* title = nullptr) {
  // "factor1", as the packages name the columns (and R's read.delim keeps,
  // where a bare number would become X1).
  std::string text = corner;
  for (Eigen::Index k = 0; k < columns; ++k) {
    text += "\t" + (title != nullptr ? std::string(title) : "factor" + std::to_string(k + 1));
  }
  for (Eigen::Index r = 0; r < lines; ++r) {
    text += '\n';
    text += name_or_number(names, static_cast<std::size_t>(r));
    for (Eigen::Index k = 0; k < columns; ++k) {
      char number[32];
      number[0] = '\t';
      const std::to_chars_result result =
          std::to_chars(number + 1, number + sizeof number, value(r, k));
      text.append(number, result.ptr);
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    text.clear();
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

void write_loadings_table(std::ostream& out,
                          const Eigen::MatrixXd& LAM,
                          const std::vector<std::string>& gene_names) {
  write_table(out, "gene", LAM.rows(), LAM.cols(), gene_names, [&](Eigen::Index i, Eigen::Index k) {
    return LAM(i, k);
  });
}

void write_scores_table(std::ostream& out,
                        const Eigen::MatrixXd& EX,
                        const std::vector<std::string>& sample_names) {
  write_table(
      out, "sample", EX.cols(), EX.rows(), sample_names, [&](Eigen::Index j, Eigen::Index k) {
        return EX(k, j);
      });
}

void write_gene_means_table(std::ostream& out,
                            const Eigen::VectorXd& means,
                            const std::vector<std::string>& gene_names) {
  write_table(
      out,
      "gene",
      means.size(),
      1,
      gene_names,
      [&](Eigen::Index i, Eigen::Index) { return means(i); },
      "mean");
}
