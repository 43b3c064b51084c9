#pragma once
// A small dense row-major matrix for the Test Forces page's force display: copies share one
// representation until one of them is written, the inverse is Gauss-Jordan elimination with
// partial pivoting, and errors are thrown as math::matrix_error. Not thread-safe (a plain
// reference count); used on the GUI thread only.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace math {

class matrix_error : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

template <typename T>
class matrixT {
 public:
  struct Rep {
    T** rows = nullptr;
    unsigned rowCount = 0;
    unsigned colCount = 0;
    unsigned allocatedRows = 0;
    unsigned allocatedCols = 0;
    int refCount = 1;
  };

  // Each row is allocated on its own; `initial` (rows pointers to `cols` elements each) is
  // copied when given, else the elements start at zero.
  matrixT(unsigned rows, unsigned cols, const T* const* initial = nullptr) : rep_(NewRep(rows, cols)) {
    if (initial) {
      for (unsigned r = 0; r < rows; ++r) std::copy(initial[r], initial[r] + cols, rep_->rows[r]);
    }
  }
  matrixT(const matrixT& other) : rep_(other.rep_) { ++rep_->refCount; }
  matrixT& operator=(const matrixT& other) {
    if (rep_ != other.rep_) {
      ++other.rep_->refCount;
      release();
      rep_ = other.rep_;
    }
    return *this;
  }
  ~matrixT() { release(); }

  // The product a x b; a and b are unchanged.
  static matrixT multiplyConstruct(const matrixT& a, const matrixT& b) {
    matrixT result(a);
    result *= b;
    return result;
  }

  unsigned RowNo() const { return rep_->rowCount; }
  unsigned ColNo() const { return rep_->colCount; }
  int RefCount() const { return rep_->refCount; }
  bool SharesWith(const matrixT& other) const { return rep_ == other.rep_; }

  const T& operator()(unsigned row, unsigned col) const {
    CheckIndex(row, col);
    return rep_->rows[row][col];
  }
  // Writing detaches first, so the matrices this one was copied from never change.
  T& operator()(unsigned row, unsigned col) {
    CheckIndex(row, col);
    detach();
    return rep_->rows[row][col];
  }

  void detach() {
    if (rep_->refCount <= 1) return;
    Rep* copy = NewRep(rep_->rowCount, rep_->colCount);
    for (unsigned r = 0; r < rep_->rowCount; ++r) {
      std::copy(rep_->rows[r], rep_->rows[r] + rep_->colCount, copy->rows[r]);
    }
    --rep_->refCount;
    rep_ = copy;
  }

  // Square of the smaller dimension, 1 on the diagonal.
  void makeIdentity() {
    detach();
    const unsigned n = std::min(rep_->rowCount, rep_->colCount);
    rep_->rowCount = rep_->colCount = n;
    for (unsigned r = 0; r < n; ++r) {
      for (unsigned c = 0; c < n; ++c) rep_->rows[r][c] = r == c ? T(1) : T(0);
    }
  }

  // Partial pivot of column k: -1 when the column is zero from row k down (singular), 0 when
  // row k is the pivot, else the index of the row swapped into place k.
  int findPivot(unsigned k) {
    T** a = rep_->rows;
    unsigned candidate = k;
    T largest = T(0);
    for (unsigned i = k; i < rep_->rowCount; ++i) {
      const T magnitude = std::abs(a[i][k]);
      if (magnitude != T(0) && magnitude > largest) {
        largest = magnitude;
        candidate = i;
      }
    }
    if (a[candidate][k] == T(0)) return -1;
    if (candidate == k) return 0;
    std::swap(a[k], a[candidate]);
    return static_cast<int>(candidate);
  }

  // The inverse. The operand is left reduced to the identity (partly, after a singular error).
  matrixT operator!() {
    if (rep_->rowCount != rep_->colCount) {
      throw matrix_error("matrixT::operator!: Inversion of a non-square matrix");
    }
    const unsigned n = rep_->rowCount;
    matrixT inverse(n, n);
    inverse.makeIdentity();
    detach();
    T** a = rep_->rows;
    T** id = inverse.rep_->rows;
    for (unsigned i = 0; i < n; ++i) {
      const int p = findPivot(i);
      if (p < 0) throw matrix_error("matrixT::operator!: Inversion of a singular matrix");
      if (p > 0) std::swap(id[i], id[p]);
      const T d = a[i][i];
      for (unsigned c = 0; c < n; ++c) {
        a[i][c] /= d;
        id[i][c] /= d;
      }
      for (unsigned j = 0; j < n; ++j) {
        if (j == i) continue;
        const T f = a[j][i];
        for (unsigned c = 0; c < n; ++c) {
          a[j][c] -= f * a[i][c];
          id[j][c] -= f * id[i][c];
        }
      }
    }
    return inverse;
  }

  // this = this x b.
  matrixT& operator*=(const matrixT& b) {
    if (rep_->colCount != b.rep_->rowCount) {
      throw matrix_error("matrixT::operator*= : Inconsistent matrix sizes in multiplication!");
    }
    const unsigned rows = rep_->rowCount, inner = rep_->colCount, cols = b.rep_->colCount;
    matrixT c(rows, cols);
    for (unsigned i = 0; i < rows; ++i) {
      for (unsigned j = 0; j < cols; ++j) {
        T sum = T(0);
        for (unsigned k = 0; k < inner; ++k) sum += rep_->rows[i][k] * b.rep_->rows[k][j];
        c.rep_->rows[i][j] = sum;
      }
    }
    *this = c;
    return *this;
  }

  friend matrixT operator*(const matrixT& a, const matrixT& b) { return multiplyConstruct(a, b); }

 private:
  static Rep* NewRep(unsigned rows, unsigned cols) {
    Rep* rep = new Rep;
    try {
      rep->rows = new T*[rows]();
      rep->allocatedRows = rows;
      for (unsigned r = 0; r < rows; ++r) rep->rows[r] = new T[cols]();
    } catch (...) {
      Free(rep);
      throw;
    }
    rep->rowCount = rows;
    rep->colCount = cols;
    rep->allocatedCols = cols;
    return rep;
  }

  static void Free(Rep* rep) {
    if (rep->rows) {
      for (unsigned r = 0; r < rep->allocatedRows; ++r) delete[] rep->rows[r];
      delete[] rep->rows;
    }
    delete rep;
  }

  void release() {
    if (--rep_->refCount == 0) Free(rep_);
    rep_ = nullptr;
  }

  void CheckIndex(unsigned row, unsigned col) const {
    if (row >= rep_->rowCount || col >= rep_->colCount) {
      throw matrix_error("matrixT::operator(): Index out of range!");
    }
  }

  Rep* rep_;
};

}  // namespace math
