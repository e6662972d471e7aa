// Matrix and geometry math: layout, the projections, rotations and
// quaternions, at single precision.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "foundation/geometry/MatrixMath.h"

namespace foundation {
namespace {

// Single precision carries about seven digits, so products of several matrices cannot be compared
// exactly.
constexpr float kTolerance = 1e-5f;

// Three-component values pass through here as well. Their fourth lane is therefore compared too,
// which is why the expected ones spell it out as 0.
void expectNear(Vector4 actual, Vector4 expected, const char* what) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], expected[i], kTolerance) << what << " component " << i;
}

// Compares column by column through the vector form, so a failure names the component but not the
// column.
void expectNear(const Matrix4x4& actual, const Matrix4x4& expected, const char* what) {
  for (int c = 0; c < 4; ++c) expectNear(actual.columns[c], expected.columns[c], what);
}

TEST(MatrixMathTest, ValuesAreColumnMajorAndAligned) {
  // These are compile-time checks: sixteen floats without padding, aligned to 16 bytes. A
  // three-component vector also takes 16 bytes, so code that packs it into 12 would read the wrong
  // data.
  static_assert(sizeof(Matrix4x4) == 64 && alignof(Matrix4x4) == 16);
  static_assert(sizeof(Vector3) == 16 && alignof(Quaternion) == 16);
  // The translation lives in column 3; B acts first in A * B.
  const Matrix4x4 m = Matrix4x4Translation(5, 6, 7) * Matrix4x4Scale(2, 3, 4);
  expectNear(m.columns[3], Vector4{5, 6, 7, 1}, "translation column");
  // The scale applies first: (1, 1, 1) becomes (2, 3, 4), and the move by (5, 6, 7) gives (7, 9,
  // 11). The other order would scale the translation as well.
  expectNear(m * Vector4{1, 1, 1, 1}, Vector4{7, 9, 11, 1}, "scaled, then moved");
}

TEST(MatrixMathTest, AngleConvertersKeepTheirPrecisions) {
  // Compared without tolerance: the result has to be the very float nearest to pi, and the reverse
  // conversion must give exactly 90.
  EXPECT_EQ(RadiansFromDegrees(180), static_cast<float>(std::numbers::pi));
  EXPECT_EQ(DegreesFromRadians(static_cast<float>(std::numbers::pi / 2)), 90.0f);
}

TEST(MatrixMathTest, RotationsTurnCounterClockwiseAboutTheirAxis) {
  expectNear(Matrix4x4Rotation(0, 0, 0, 1), kMatrix4x4Identity, "no turn");
  expectNear(Matrix4x4Translation(0, 0, 0), kMatrix4x4Identity, "no move");
  const float quarter = static_cast<float>(std::numbers::pi / 2);
  expectNear(Matrix4x4Rotation(quarter, 0, 0, 1) * Vector4{1, 0, 0, 1}, Vector4{0, 1, 0, 1}, "x to y about z");
  expectNear(Matrix4x4Rotation(quarter, 1, 0, 0) * Vector4{0, 1, 0, 1}, Vector4{0, 0, 1, 1}, "y to z about x");
  // The axis is normalised: its length does not matter.
  expectNear(Matrix4x4Rotation(quarter, 0, 0, 9), Matrix4x4Rotation(quarter, 0, 0, 1), "long axis");
  const Matrix3x3 three = Matrix3x3Rotation(quarter, 0, 1, 0);
  // A quarter turn about y takes x to -z, which fits the same right-handed rule as the two turns
  // above.
  expectNear(three * Vector3{1, 0, 0, 0}, Vector3{0, 0, -1, 0}, "x to -z about y");
}

TEST(MatrixMathTest, ProjectionsMapTheirBoundsToClipSpace) {
  // Depth -1 to 1 is mapped to 0 to 1, so z = 0 lands at 0.5, while x and y run from -1 to 1.
  const Matrix4x4 ortho = Matrix4x4Orthographic(0, 1920, 0, 1080, -1, 1);
  expectNear(ortho * Vector4{0, 0, 0, 1}, Vector4{-1, -1, 0.5f, 1}, "bottom left");
  expectNear(ortho * Vector4{1920, 1080, 0, 1}, Vector4{1, 1, 0.5f, 1}, "top right");
  // Swapping bottom and top flips the picture.
  expectNear(Matrix4x4Orthographic(0, 1920, 1080, 0, -1, 1) * Vector4{0, 0, 0, 1}, Vector4{-1, 1, 0.5f, 1}, "flipped");

  // The camera looks along -z, so the near and far planes lie at z = -1 and z = -10. After
  // division by the fourth component they must give depths 0 and 1. The x scale is 1 / tan(45
  // degrees) / 2 = 0.5, because the aspect ratio is 2.
  const Matrix4x4 perspective = Matrix4x4Perspective(static_cast<float>(std::numbers::pi / 2), 2, 1, 10);
  const Vector4 nearPoint = perspective * Vector4{0, 0, -1, 1};
  const Vector4 farPoint = perspective * Vector4{0, 0, -10, 1};
  EXPECT_NEAR(nearPoint[2] / nearPoint[3], 0, kTolerance);
  EXPECT_NEAR(farPoint[2] / farPoint[3], 1, kTolerance);
  EXPECT_NEAR(perspective.columns[0][0], 0.5f, kTolerance);

  // The eye stands at z = 5 and looks at the origin, which therefore ends up 5 units ahead, at -5
  // on the view's z axis.
  const Matrix4x4 view = Matrix4x4LookAt(0, 0, 5, 0, 0, 0, 0, 1, 0);
  expectNear(view * Vector4{0, 0, 0, 1}, Vector4{0, 0, -5, 1}, "the centre in front of the eye");
}

TEST(MatrixMathTest, QuaternionsAndInverses) {
  // The real part is stored last. With no rotation there is no axis to recover, and x is the
  // agreed answer instead of a division by zero.
  const Quaternion identity{Vector4{0, 0, 0, 1}};
  expectNear(QuaternionAxis(identity), Vector3{1, 0, 0, 0}, "identity axis");
  EXPECT_EQ(QuaternionAngle(identity), 0);

  const float third = static_cast<float>(std::numbers::pi / 3);
  const Quaternion turn = QuaternionFromAxisAngle(Vector3{0, 0, 1, 0}, third);
  expectNear(Matrix4x4FromQuaternion(turn), Matrix4x4Rotation(third, 0, 0, 1), "same turn");
  expectNear(QuaternionAxis(turn), Vector3{0, 0, 1, 0}, "axis back");
  EXPECT_NEAR(QuaternionAngle(turn), third, kTolerance);
  // For a unit quaternion the inverse equals the conjugate; this holds here because the axis has
  // length 1.
  expectNear(QuaternionInverse(turn).vector, QuaternionConjugate(turn).vector, "unit inverse");
  // The length is the square root of 9 + 16, which is 5, so 3 and 4 become 0.6 and 0.8.
  expectNear(QuaternionNormalize(Quaternion{Vector4{0, 3, 0, 4}}).vector, Vector4{0, 0.6f, 0, 0.8f}, "normalised");

  // The inverse transpose undoes the matrix: M^T * (M^-1)^T = I.
  const Matrix4x4 m = Matrix4x4Translation(3, -2, 1) * Matrix4x4Rotation(0.7f, 1, 2, 3) * Matrix4x4Scale(2, 0.5f, 4);
  // The uneven scale matters: for a pure rotation the inverse transpose equals the matrix itself,
  // and a function that returned its input would pass.
  const Matrix4x4 inverseTranspose = Matrix4x4InverseTranspose(m);
  Matrix4x4 inverse;
  for (int c = 0; c < 4; ++c) {
    // Swaps rows and columns to turn the inverse transpose back into the plain inverse.
    for (int r = 0; r < 4; ++r) inverse.columns[c][r] = inverseTranspose.columns[r][c];
  }
  expectNear(m * inverse, kMatrix4x4Identity, "M * M^-1");
  const Matrix3x3 upper = Matrix3x3UpperLeft(m);
  const Matrix3x3 upperInverseTranspose = Matrix3x3InverseTranspose(upper);
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) {
      float sum = 0;  // (M^-1 M)[r][c] = sum over k of (M^-1)[r][k] M[k][c]
      for (int k = 0; k < 3; ++k) sum += upperInverseTranspose.columns[r][k] * upper.columns[c][k];
      EXPECT_NEAR(sum, r == c ? 1 : 0, kTolerance) << r << "," << c;
    }
  }
}

}  // namespace
}  // namespace foundation
