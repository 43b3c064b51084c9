// The small matrix library: copy-on-write sharing, the Gauss-Jordan inverse with its pivoting,
// the product, and the four errors with their texts.
#include "src/matrix.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace {

using math::matrix_error;
using Matrix = math::matrixT<float>;

// The values fill the matrix row by row, so {1, 0, 2, 0} as 2 x 2 has rows 1 0 and 2 0. The list
// must hold at least rows * cols values, since the iterator is not checked against its end.
Matrix Make(unsigned rows, unsigned cols, std::initializer_list<float> values) {
  Matrix m(rows, cols);
  auto it = values.begin();
  for (unsigned r = 0; r < rows; ++r)
    for (unsigned c = 0; c < cols; ++c) m(r, c) = *it++;
  return m;
}

// Only a matrix_error becomes text. Any other exception passes through and fails the calling test,
// and a call that throws nothing yields "no error", which matches none of the expected texts.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const matrix_error& e) {
    return e.what();
  }
  return "no error";
}

TEST(Matrix, TheFourErrorsCarryTheirTexts) {
  struct Case {
    const char* what;
    std::function<void()> run;
    const char* text;
  } cases[] = {
      {"element (rowCount, 0)",
       [] {
         // The const object selects the read-only element access; the next case goes through the
         // writable one.
         const Matrix m(2, 2);
         (void)m(2, 0);
       },
       "matrixT::operator(): Index out of range!"},
      {"element (0, colCount), writable",
       [] {
         Matrix m(2, 3);
         m(0, 3) = 1;
       },
       "matrixT::operator(): Index out of range!"},
      {"2 x 3 inverse",
       [] {
         Matrix m(2, 3);
         (void)!m;
       },
       "matrixT::operator!: Inversion of a non-square matrix"},
      {"zero column",
       [] {
         // Subtracting twice row 0 from row 1 leaves 0 0, so column 1 offers no pivot.
         Matrix m = Make(2, 2, {1, 0, 2, 0});
         (void)!m;
       },
       "matrixT::operator!: Inversion of a singular matrix"},
      {"3 x 2 times 3 x 2",
       [] {
         Matrix a(3, 2), b(3, 2);
         a *= b;
       },
       "matrixT::operator*= : Inconsistent matrix sizes in multiplication!"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.run), c.text) << c.what;
  static_assert(std::is_base_of_v<std::logic_error, matrix_error>);
}

TEST(Matrix, TheSwapMatrixIsItsOwnInverseThroughAPivotSwap) {
  // The zero at (0, 0) forces a row exchange before the first division.
  Matrix m = Make(2, 2, {0, 1, 1, 0});
  const Matrix inverse = !m;
  EXPECT_EQ(inverse(0, 0), 0);
  EXPECT_EQ(inverse(0, 1), 1);
  EXPECT_EQ(inverse(1, 0), 1);
  EXPECT_EQ(inverse(1, 1), 0);
  // The operand is left reduced to the identity.
  EXPECT_EQ(m(0, 0), 1);
  EXPECT_EQ(m(0, 1), 0);
  EXPECT_EQ(m(1, 1), 1);
}

TEST(Matrix, PivotSearchTakesTheLargestAndTheUpperOfEqualOnes) {
  // Column 0 holds 1, -4, 4: rows 1 and 2 tie at magnitude 4 and the upper one is returned.
  Matrix m = Make(3, 3, {1, 0, 0, -4, 1, 0, 4, 0, 1});
  EXPECT_EQ(m.findPivot(0), 1) << "|-4| first among equal magnitudes";
  EXPECT_EQ(m(0, 0), -4) << "the row pointers were swapped";
  EXPECT_EQ(m.findPivot(0), 0) << "now row 0 is its own pivot";
  // Column 1 is zero in both rows, hence -1 instead of a row index.
  Matrix zero = Make(2, 2, {1, 0, 1, 0});
  EXPECT_EQ(zero.findPivot(1), -1);
}

TEST(Matrix, InverseTimesMatrixIsTheIdentity) {
  const Matrix a = Make(3, 3, {2, -1, 0, -1, 2, -1, 0, -1, 2});
  // The inversion reduces its operand in place, so it runs on a copy and leaves the original for
  // the product below.
  Matrix work = a;
  const Matrix inverse = !work;
  EXPECT_EQ(a(0, 0), 2) << "the copy inverted was detached first";
  const Matrix product = Matrix::multiplyConstruct(inverse, a);
  for (unsigned r = 0; r < 3; ++r)
    for (unsigned c = 0; c < 3; ++c) EXPECT_NEAR(product(r, c), r == c ? 1.0f : 0.0f, 1e-5f) << r << "," << c;
  EXPECT_EQ(inverse.RowNo(), 3u);
}

TEST(Matrix, CopiesShareUntilOneIsWritten) {
  Matrix a = Make(2, 2, {1, 2, 3, 4});
  Matrix b = a;
  EXPECT_TRUE(b.SharesWith(a));
  EXPECT_EQ(a.RefCount(), 2);
  // Writable access detaches b from the shared storage first, which drops a's count from 2 to 1.
  b(0, 1) = 9;
  EXPECT_FALSE(b.SharesWith(a));
  EXPECT_EQ(a(0, 1), 2) << "writing into the copy leaves the source";
  EXPECT_EQ(b(0, 1), 9);
  EXPECT_EQ(a.RefCount(), 1);
}

TEST(Matrix, ProductIsRowsTimesColumns) {
  const Matrix a = Make(2, 3, {1, 2, 3, 4, 5, 6});
  const Matrix b = Make(3, 1, {1, 0, -1});
  const Matrix c = a * b;
  ASSERT_EQ(c.RowNo(), 2u);
  ASSERT_EQ(c.ColNo(), 1u);
  // 1*1 + 2*0 + 3*(-1) = -2, and for the second row 4*1 + 5*0 + 6*(-1) = -2.
  EXPECT_EQ(c(0, 0), -2);
  EXPECT_EQ(c(1, 0), -2);
  EXPECT_EQ(a.ColNo(), 3u) << "A is unchanged";
}

TEST(Matrix, MakeIdentityTakesTheSmallerSide) {
  Matrix m(2, 3);
  // A 2 x 3 matrix is resized here to 2 x 2, not padded with a zero column.
  m.makeIdentity();
  EXPECT_EQ(m.RowNo(), 2u);
  EXPECT_EQ(m.ColNo(), 2u);
  EXPECT_EQ(m(1, 1), 1);
  EXPECT_EQ(m(0, 1), 0);
}

}  // namespace
