#pragma once
// Single-precision vectors, 3 x 3 and 4 x 4 matrices and quaternions for the
// items' model-view matrices, the graphic context's projection and the clock
// hands. Pure functions on values: nothing is allocated or shared, so any
// thread may call them.
//
// Layout, as the shaders take it: a 4 x 4 matrix is four columns of four
// floats, column-major, 16-byte aligned; element (row r, column c) is
// columns[c][r]. Points are column vectors multiplied on the right
// (v' = M * v), so in A * B the factor B acts first; a translation lives in
// column 3. A three-component vector fills four float slots (the fourth
// carries nothing), so Vector3 and Vector4 are the same type. Angles are
// radians except in the two converters.

namespace foundation {

// GCC and Clang vector types: arithmetic on all lanes at once.
typedef float Vector2 __attribute__((vector_size(8)));
typedef float Vector4 __attribute__((vector_size(16)));
using Vector3 = Vector4;

struct Matrix3x3 {
  Vector3 columns[3];
};

struct Matrix4x4 {
  Vector4 columns[4];
};

// (x, y, z, w): the vector part, then the scalar.
struct Quaternion {
  Vector4 vector;
};

inline constexpr Matrix4x4 kMatrix4x4Identity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

inline Vector4 operator*(const Matrix4x4& m, Vector4 v) {
  return m.columns[0] * v[0] + m.columns[1] * v[1] + m.columns[2] * v[2] + m.columns[3] * v[3];
}

inline Matrix4x4 operator*(const Matrix4x4& a, const Matrix4x4& b) {
  return {{a * b.columns[0], a * b.columns[1], a * b.columns[2], a * b.columns[3]}};
}

inline Vector3 operator*(const Matrix3x3& m, Vector3 v) {
  return m.columns[0] * v[0] + m.columns[1] * v[1] + m.columns[2] * v[2];
}

float RadiansFromDegrees(float degrees);
float DegreesFromRadians(float radians);

Vector4 VectorMix(Vector4 a, Vector4 b, float t);
float VectorLength(Vector4 v);
float VectorLengthSquared(Vector4 v);
Vector4 Vector4Make(float x, float y, float z, float w);
Vector4 Vector4FromVector3(Vector3 v, float w);

Matrix4x4 Matrix4x4Rotation(float radians, float x, float y, float z);
Matrix4x4 Matrix4x4RotationAxis(float radians, Vector3 axis);
Matrix4x4 Matrix4x4Scale(float sx, float sy, float sz);
Matrix4x4 Matrix4x4ScaleVector(Vector3 s);
Matrix4x4 Matrix4x4Translation(float tx, float ty, float tz);
Matrix4x4 Matrix4x4Orthographic(float left, float right, float bottom, float top, float near, float far);
Matrix4x4 Matrix4x4Perspective(float fovY, float aspect, float near, float far);
Matrix4x4 Matrix4x4LookAt(float eyeX, float eyeY, float eyeZ, float centerX, float centerY, float centerZ, float upX,
                          float upY, float upZ);
Matrix4x4 Matrix4x4FromQuaternion(Quaternion q);
Matrix4x4 Matrix4x4InverseTranspose(const Matrix4x4& m);

Matrix3x3 Matrix3x3Rotation(float radians, float x, float y, float z);
Matrix3x3 Matrix3x3RotationAxis(float radians, Vector3 axis);
Matrix3x3 Matrix3x3Scale(float sx, float sy, float sz);
Matrix3x3 Matrix3x3ScaleVector(Vector3 s);
Matrix3x3 Matrix3x3FromQuaternion(Quaternion q);
Matrix3x3 Matrix3x3UpperLeft(const Matrix4x4& m);
Matrix3x3 Matrix3x3InverseTranspose(const Matrix3x3& m);

// The axis is used as given, not normalised.
Quaternion QuaternionFromAxisAngle(Vector3 axis, float radians);
Vector3 QuaternionAxis(Quaternion q);
float QuaternionAngle(Quaternion q);
Quaternion QuaternionNormalize(Quaternion q);
Quaternion QuaternionConjugate(Quaternion q);
Quaternion QuaternionInverse(Quaternion q);

}  // namespace foundation
