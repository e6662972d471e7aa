/*
 * Builds rotation, scale, projection and view matrices and converts between axis-angle, quaternion
 * and matrix form. The 3 x 3 and 4 x 4 rotations share the same column helpers; fromColumns3 then
 * pads the columns to a 4 x 4 matrix. Rotation axes, view directions and quaternions get unit
 * length through reciprocalSquareRoot. The matrix builders do not check their input: a zero-length
 * axis, equal projection bounds or a singular matrix gives infinities or NaN.
 */
#include "foundation/geometry/MatrixMath.h"

#include <cmath>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace foundation {

namespace {

constexpr double kPi = 3.141592653589793;

float dot3(Vector3 a, Vector3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Vector3 cross(Vector3 a, Vector3 b) {
  return Vector3{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0], 0};
}

// 1 / sqrt(s): the processor's estimate refined by one Newton-Raphson step.
float reciprocalSquareRoot(float s) {
#if defined(__SSE__)
  const float estimate = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(s)));
#else
  const float estimate = 1.0f / std::sqrt(s);
#endif
  // Needs s above 0: for s = 0 the estimate is infinite and 0 times infinity makes the result NaN.
  // The step roughly doubles the number of correct bits.
  return estimate * (1.5f - 0.5f * s * estimate * estimate);
}

Vector3 normalize3(Vector3 v) {
  Vector3 unit = v * reciprocalSquareRoot(dot3(v, v));
  // The length leaves the fourth slot out but the product scales it, so it is cleared here.
  unit[3] = 0;
  return unit;
}

// The three columns of the rotation about the normalised axis.
void rotationColumns(float radians, Vector3 axis, Vector3 columns[3]) {
  const Vector3 unit = normalize3(axis);
  const float x = unit[0], y = unit[1], z = unit[2];
  const float s = std::sin(radians);
  const float c = std::cos(radians);
  const float k = 1 - c;
  // Axis (0, 0, 1) with a quarter turn has s = 1, c = 0, k = 1, so this column is (0, 1, 0): x
  // turns towards y.
  columns[0] = Vector3{c + x * x * k, y * x * k + z * s, z * x * k - y * s, 0};
  columns[1] = Vector3{x * y * k - z * s, c + y * y * k, z * y * k + x * s, 0};
  columns[2] = Vector3{x * z * k + y * s, y * z * k - x * s, c + z * z * k, 0};
}

// Expects a unit quaternion, since the 1 - 2 * (...) terms rely on length 1. For (0, 0, 0.7071,
// 0.7071) the first column is (0, 1, 0), a quarter turn about z.
void quaternionColumns(Quaternion q, Vector3 columns[3]) {
  const float x = q.vector[0], y = q.vector[1], z = q.vector[2], w = q.vector[3];
  columns[0] = Vector3{1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0};
  columns[1] = Vector3{2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0};
  columns[2] = Vector3{2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0};
}

Matrix4x4 fromColumns3(const Vector3 columns[3]) {
  // The identity supplies the last column (0, 0, 0, 1), so the result has no translation.
  Matrix4x4 m = kMatrix4x4Identity;
  for (int i = 0; i < 3; ++i) {
    m.columns[i] = columns[i];
    m.columns[i][3] = 0;
  }
  return m;
}

Matrix3x3 diagonal3(float sx, float sy, float sz) {
  return {{Vector3{sx, 0, 0, 0}, Vector3{0, sy, 0, 0}, Vector3{0, 0, sz, 0}}};
}

}  // namespace

float RadiansFromDegrees(float degrees) { return static_cast<float>(static_cast<double>(degrees / 180.0f) * kPi); }

float DegreesFromRadians(float radians) { return static_cast<float>(static_cast<double>(radians) / kPi * 180.0); }

Vector4 VectorMix(Vector4 a, Vector4 b, float t) { return a * (1 - t) + b * t; }

// Counts all four lanes, so a Vector3 must hold 0 in its fourth slot to give its own length.
float VectorLengthSquared(Vector4 v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]; }

float VectorLength(Vector4 v) { return std::sqrt(VectorLengthSquared(v)); }

Vector4 Vector4Make(float x, float y, float z, float w) { return Vector4{x, y, z, w}; }

Vector4 Vector4FromVector3(Vector3 v, float w) { return Vector4{v[0], v[1], v[2], w}; }

Matrix4x4 Matrix4x4Rotation(float radians, float x, float y, float z) {
  return Matrix4x4RotationAxis(radians, Vector3{x, y, z, 0});
}

Matrix4x4 Matrix4x4RotationAxis(float radians, Vector3 axis) {
  Vector3 columns[3];
  rotationColumns(radians, axis, columns);
  return fromColumns3(columns);
}

Matrix4x4 Matrix4x4Scale(float sx, float sy, float sz) {
  return {{Vector4{sx, 0, 0, 0}, Vector4{0, sy, 0, 0}, Vector4{0, 0, sz, 0}, Vector4{0, 0, 0, 1}}};
}

Matrix4x4 Matrix4x4ScaleVector(Vector3 s) { return Matrix4x4Scale(s[0], s[1], s[2]); }

Matrix4x4 Matrix4x4Translation(float tx, float ty, float tz) {
  return {{Vector4{1, 0, 0, 0}, Vector4{0, 1, 0, 0}, Vector4{0, 0, 1, 0}, Vector4{tx, ty, tz, 1}}};
}

// Maps x and y to -1..1 and depth to 0..1 along +z: with near 1 and far 3, z = 3 gives 3 / 2 - 1 /
// 2 = 1 and z = 1 gives 0.
Matrix4x4 Matrix4x4Orthographic(float left, float right, float bottom, float top, float near, float far) {
  return {{Vector4{2 / (right - left), 0, 0, 0}, Vector4{0, 2 / (top - bottom), 0, 0},
           Vector4{0, 0, 1 / (far - near), 0},
           Vector4{(left + right) / (left - right), (top + bottom) / (bottom - top), near / (near - far), 1}}};
}

Matrix4x4 Matrix4x4Perspective(float fovY, float aspect, float near, float far) {
  const float ys = 1 / std::tan(fovY * 0.5f);
  const float xs = ys / aspect;
  // The view looks along -z and w becomes -z. With near 1 and far 3, zs is -1.5; z = -3 gives 4.5
  // - 1.5 = 3 over w = 3, so depth 1, and z = -1 gives 0.
  const float zs = far / (near - far);
  return {{Vector4{xs, 0, 0, 0}, Vector4{0, ys, 0, 0}, Vector4{0, 0, zs, -1}, Vector4{0, 0, near * zs, 0}}};
}

Matrix4x4 Matrix4x4LookAt(float eyeX, float eyeY, float eyeZ, float centerX, float centerY, float centerZ, float upX,
                          float upY, float upZ) {
  const Vector3 eye{eyeX, eyeY, eyeZ, 0};
  // Points from the centre back to the eye, so the camera looks along -z. The two points must
  // differ, and up must not be parallel to this axis.
  const Vector3 z = normalize3(eye - Vector3{centerX, centerY, centerZ, 0});
  const Vector3 x = normalize3(cross(Vector3{upX, upY, upZ, 0}, z));
  // Needs no normalising: z and x are already perpendicular unit vectors.
  const Vector3 y = cross(z, x);
  // The axes are stored as rows, which inverts the camera's rotation; the last column then moves
  // the eye to the origin.
  return {{Vector4{x[0], y[0], z[0], 0}, Vector4{x[1], y[1], z[1], 0}, Vector4{x[2], y[2], z[2], 0},
           Vector4{-dot3(x, eye), -dot3(y, eye), -dot3(z, eye), 1}}};
}

Matrix4x4 Matrix4x4FromQuaternion(Quaternion q) {
  Vector3 columns[3];
  quaternionColumns(q, columns);
  return fromColumns3(columns);
}

Matrix4x4 Matrix4x4InverseTranspose(const Matrix4x4& m) {
  // Cofactors of m: the inverse is their transpose over the determinant, so
  // the inverse's transpose is the cofactor matrix itself over it.
  float a[16];
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) a[c * 4 + r] = m.columns[c][r];
  }
  auto at = [&](int row, int column) { return a[column * 4 + row]; };
  // Determinant of the 3 x 3 matrix left after removing one row and one column.
  auto minor3 = [&](int skipRow, int skipColumn) {
    int rows[3], columns[3];
    for (int i = 0, n = 0; i < 4; ++i) {
      if (i != skipRow) rows[n++] = i;
    }
    for (int i = 0, n = 0; i < 4; ++i) {
      if (i != skipColumn) columns[n++] = i;
    }
    auto e = [&](int r, int c) { return at(rows[r], columns[c]); };
    return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) - e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
           e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
  };
  Matrix4x4 cofactors{};
  float determinant = 0;
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      const float sign = ((row + column) % 2 == 0) ? 1.0f : -1.0f;
      cofactors.columns[column][row] = sign * minor3(row, column);
    }
  }
  // Expands along row 0, so the cofactors must be complete first. For a scale of 2, 4, 5 the first
  // cofactor is 20 and the determinant 40, giving 0.5, the inverse of 2.
  for (int column = 0; column < 4; ++column) determinant += at(0, column) * cofactors.columns[column][0];
  for (auto& column : cofactors.columns) column /= determinant;
  return cofactors;
}

Matrix3x3 Matrix3x3Rotation(float radians, float x, float y, float z) {
  return Matrix3x3RotationAxis(radians, Vector3{x, y, z, 0});
}

Matrix3x3 Matrix3x3RotationAxis(float radians, Vector3 axis) {
  Matrix3x3 m;
  rotationColumns(radians, axis, m.columns);
  return m;
}

Matrix3x3 Matrix3x3Scale(float sx, float sy, float sz) { return diagonal3(sx, sy, sz); }

Matrix3x3 Matrix3x3ScaleVector(Vector3 s) { return diagonal3(s[0], s[1], s[2]); }

Matrix3x3 Matrix3x3FromQuaternion(Quaternion q) {
  Matrix3x3 m;
  quaternionColumns(q, m.columns);
  return m;
}

Matrix3x3 Matrix3x3UpperLeft(const Matrix4x4& m) {
  Matrix3x3 upper;
  for (int i = 0; i < 3; ++i) {
    upper.columns[i] = m.columns[i];
    // Drops the bottom-row element that came along with the copied column.
    upper.columns[i][3] = 0;
  }
  return upper;
}

Matrix3x3 Matrix3x3InverseTranspose(const Matrix3x3& m) {
  // The rows of m's inverse are these cross products over the determinant;
  // as columns they make the inverse's transpose.
  const Vector3 c0 = m.columns[0], c1 = m.columns[1], c2 = m.columns[2];
  const float determinant = dot3(c0, cross(c1, c2));
  // The cyclic order of the factors matters: swapping two of them flips the sign of that column.
  return {{cross(c1, c2) / determinant, cross(c2, c0) / determinant, cross(c0, c1) / determinant}};
}

Quaternion QuaternionFromAxisAngle(Vector3 axis, float radians) {
  const float s = std::sin(radians / 2);
  return {Vector4{axis[0] * s, axis[1] * s, axis[2] * s, std::cos(radians / 2)}};
}

Vector3 QuaternionAxis(Quaternion q) {
  // A w above 1 would put a negative number under the square root below.
  if (q.vector[3] > 1) q = QuaternionNormalize(q);
  const float w = q.vector[3];
  const float s = std::sqrt(1 - w * w);
  // Almost no rotation: s, the sine of half the angle, is near 0 and the axis is arbitrary, so x
  // is returned instead of dividing.
  if (static_cast<double>(s) < 0.00001) return Vector3{1, 0, 0, 0};
  return Vector3{q.vector[0] / s, q.vector[1] / s, q.vector[2] / s, 0};
}

// Expects w within -1..1, the domain of acos; the result lies between 0 and 2 pi.
float QuaternionAngle(Quaternion q) { return 2 * std::acos(q.vector[3]); }

Quaternion QuaternionNormalize(Quaternion q) {
  return {q.vector * reciprocalSquareRoot(VectorLengthSquared(q.vector))};
}

Quaternion QuaternionConjugate(Quaternion q) {
  return {Vector4{-q.vector[0], -q.vector[1], -q.vector[2], q.vector[3]}};
}

// Dividing by the squared length makes this hold for non-unit quaternions too: (0, 0, 0, 2) gives
// (0, 0, 0, 0.5).
Quaternion QuaternionInverse(Quaternion q) { return {QuaternionConjugate(q).vector / VectorLengthSquared(q.vector)}; }

}  // namespace foundation
