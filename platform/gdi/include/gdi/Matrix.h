// GDI+'s 2-D affine matrix, in its row-vector convention: a point (x, y)
// maps to (x m11 + y m21 + dx, x m12 + y m22 + dy).
//
// Each operation composes a new transform with the matrix, before it
// (MatrixOrderPrepend, the default: the new transform acts first) or after
// it (MatrixOrderAppend). Angles are in degrees, clockwise on a y-down
// surface; whole multiples of 90 give exact zeros and ones, so a quarter
// turn of integer points stays on integers.
//
// Objects belong to their creator and are used on one thread at a time.
#pragma once

#include <cstdint>

namespace Gdiplus {

struct PointF;
struct Point;
enum Status : int;

enum MatrixOrder
{
    MatrixOrderPrepend = 0,
    MatrixOrderAppend = 1,
};

class Matrix
{
public:
    Matrix() = default;
    Matrix(float m11, float m12, float m21, float m22, float dx, float dy);

    Matrix* Clone() const { return new Matrix(*this); }
    // m11, m12, m21, m22, dx, dy.
    Status GetElements(float* elements) const;
    Status SetElements(float m11, float m12, float m21, float m22, float dx, float dy);
    Status Reset();
    float OffsetX() const { return m_[4]; }
    float OffsetY() const { return m_[5]; }

    Status Translate(float offsetX, float offsetY, MatrixOrder order = MatrixOrderPrepend);
    Status Scale(float scaleX, float scaleY, MatrixOrder order = MatrixOrderPrepend);
    Status Rotate(float angle, MatrixOrder order = MatrixOrderPrepend);
    Status Multiply(const Matrix* matrix, MatrixOrder order = MatrixOrderPrepend);
    // InvalidParameter, the matrix unchanged, when it has no inverse.
    Status Invert();

    Status TransformPoints(PointF* points, int32_t count = 1) const;
    // Integer points are rounded to the nearest after the mapping.
    Status TransformPoints(Point* points, int32_t count = 1) const;

    bool IsIdentity() const;
    bool IsInvertible() const;
    // No rotation, shear or scale: the mapping only moves points.
    bool IsTranslation() const { return m_[0] == 1 && m_[1] == 0 && m_[2] == 0 && m_[3] == 1; }
    bool Equals(const Matrix* other) const;
    Status GetLastStatus() const;

private:
    float m_[6] = {1, 0, 0, 1, 0, 0};
};

}  // namespace Gdiplus
