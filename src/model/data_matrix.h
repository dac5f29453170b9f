#pragma once

// The data of a fit, Y (P genes x N samples, column-major), as a read-only
// view: the fit never writes into it, so it can read memory that it does not
// own (a caller's numpy array or R matrix, handed over without a copy) and
// several states can read one matrix (fits of the same data from several
// starts). It reads as an Eigen::Map<const Eigen::MatrixXd>, so the steps
// use it as they would the matrix itself; a function that takes Y takes an
// Eigen::Ref<const Eigen::MatrixXd>, never a const Eigen::MatrixXd&, which
// would make a silent copy of the whole matrix.
//
// The memory is kept alive by `owner`, shared by every copy of the view, or,
// for a view made from a bare pointer, by whoever made it: such a view must
// not outlive the memory it reads.

#include <Eigen/Dense>
#include <memory>
#include <new>
#include <utility>

class DataMatrix : public Eigen::Map<const Eigen::MatrixXd> {
 public:
  using View = Eigen::Map<const Eigen::MatrixXd>;

  DataMatrix() : View(nullptr, 0, 0) {}

  // Takes the matrix over (implicitly, so a matrix moved in where the data
  // is expected needs no spelling out); the copies of the view share it.
  DataMatrix(Eigen::MatrixXd values) : DataMatrix(own(std::move(values))) {}

  // Reads rows x cols values at `data`, column by column, which `owner` (may
  // be empty) keeps alive.
  DataMatrix(const double* data,
             Eigen::Index rows,
             Eigen::Index cols,
             std::shared_ptr<const void> owner = nullptr)
      : View(data, rows, cols), owner_(std::move(owner)) {}

  DataMatrix(const DataMatrix& other) : View(other), owner_(other.owner_) {}

  // A Map is pointed at other memory by constructing it again in place (the
  // way Eigen's documentation changes the array of a Map); assigning it
  // would copy the values.
  DataMatrix& operator=(const DataMatrix& other) {
    if (this != &other) {
      new (static_cast<View*>(this)) View(other.data(), other.rows(), other.cols());
      owner_ = other.owner_;
    }
    return *this;
  }

 private:
  static DataMatrix own(Eigen::MatrixXd values) {
    const auto owned = std::make_shared<const Eigen::MatrixXd>(std::move(values));
    return DataMatrix(owned->data(), owned->rows(), owned->cols(), owned);
  }

  std::shared_ptr<const void> owner_;
};
