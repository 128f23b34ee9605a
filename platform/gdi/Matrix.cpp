// GDI+'s affine matrix (see gdi/Matrix.h) and the world-transform calls of
// Graphics built on it.
#include "gdi/Matrix.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "gdi/Gdiplus.h"

namespace Gdiplus {

namespace {

// a then b, both in the row-vector convention.
void Compose(const float* a, const float* b, float* out)
{
    // The six values are the rows (m11, m12), (m21, m22) and (dx, dy), with an implied last column
    // of 0, 0, 1. Products are summed in double and rounded to float once, at the end.
    const double r[6] = {
        double(a[0]) * b[0] + double(a[1]) * b[2],
        double(a[0]) * b[1] + double(a[1]) * b[3],
        double(a[2]) * b[0] + double(a[3]) * b[2],
        double(a[2]) * b[1] + double(a[3]) * b[3],
        double(a[4]) * b[0] + double(a[5]) * b[2] + b[4],
        double(a[4]) * b[1] + double(a[5]) * b[3] + b[5],
    };
    for (int i = 0; i < 6; i++)
        out[i] = float(r[i]);
}

// Append makes t act after m; any other order makes it act before. With m scaling by 2 and t
// moving by 10, x becomes 2x + 10 when appended and 2x + 20 otherwise.
void Apply(float* m, const float* t, MatrixOrder order)
{
    float result[6];
    if (order == MatrixOrderAppend)
        Compose(m, t, result);
    else
        Compose(t, m, result);
    for (int i = 0; i < 6; i++)
        m[i] = result[i];
}

bool Finite(const float* m)
{
    for (int i = 0; i < 6; i++)
        if (!std::isfinite(m[i]))
            return false;
    return true;
}

// Sine and cosine of an angle in degrees; whole quarter turns are exact.
void SinCos(float angle, double& s, double& c)
{
    const double turns = double(angle) / 90.0;
    if (std::isfinite(turns) && turns == std::floor(turns))
    {
        // Adding 4 brings negative turns into range: -90 degrees is -1 turn, index 3, so sine -1
        // and cosine 0. Going through radians would leave tiny non-zero terms in the matrix.
        const long quarter = long(std::fmod(turns, 4.0) + 4) % 4;
        static const double kSin[4] = {0, 1, 0, -1};
        static const double kCos[4] = {1, 0, -1, 0};
        s = kSin[quarter];
        c = kCos[quarter];
        return;
    }
    const double radians = double(angle) * M_PI / 180.0;
    s = std::sin(radians);
    c = std::cos(radians);
}

}  // namespace

Matrix::Matrix(float m11, float m12, float m21, float m22, float dx, float dy) : m_{m11, m12, m21, m22, dx, dy} {}

Status Matrix::GetElements(float* elements) const
{
    if (elements == nullptr)
        return InvalidParameter;
    for (int i = 0; i < 6; i++)
        elements[i] = m_[i];
    return Ok;
}

Status Matrix::SetElements(float m11, float m12, float m21, float m22, float dx, float dy)
{
    *this = Matrix(m11, m12, m21, m22, dx, dy);
    return Ok;
}

Status Matrix::Reset()
{
    *this = Matrix();
    return Ok;
}

// Reports Ok even if the elements overflow; GetLastStatus shows that afterwards.
Status Matrix::Translate(float offsetX, float offsetY, MatrixOrder order)
{
    const float t[6] = {1, 0, 0, 1, offsetX, offsetY};
    Apply(m_, t, order);
    return Ok;
}

Status Matrix::Scale(float scaleX, float scaleY, MatrixOrder order)
{
    const float t[6] = {scaleX, 0, 0, scaleY, 0, 0};
    Apply(m_, t, order);
    return Ok;
}

Status Matrix::Rotate(float angle, MatrixOrder order)
{
    double s = 0, c = 1;
    SinCos(angle, s, c);
    // At 90 degrees the point (1, 0) goes to (0, 1), which is clockwise where y points down.
    const float t[6] = {float(c), float(s), float(-s), float(c), 0, 0};
    Apply(m_, t, order);
    return Ok;
}

Status Matrix::Multiply(const Matrix* matrix, MatrixOrder order)
{
    if (matrix == nullptr)
        return InvalidParameter;
    // Passing the matrix itself works, since Apply finishes the product before it writes to m_.
    Apply(m_, matrix->m_, order);
    return Ok;
}

bool Matrix::IsInvertible() const
{
    const double det = double(m_[0]) * m_[3] - double(m_[1]) * m_[2];
    // The last test refuses a determinant so small that its reciprocal is infinite.
    return Finite(m_) && det != 0 && std::isfinite(1 / det);
}

Status Matrix::Invert()
{
    // A matrix that cannot be inverted is left unchanged.
    if (!IsInvertible())
        return InvalidParameter;
    const double det = double(m_[0]) * m_[3] - double(m_[1]) * m_[2];
    const double a = m_[3] / det, b = -m_[1] / det, c = -m_[2] / det, d = m_[0] / det;
    // The offset is the old one, negated and sent through the inverted 2 by 2 part. Scaling by 2
    // with an offset of 10 inverts to scaling by 0.5 with an offset of -5.
    const double dx = -(m_[4] * a + m_[5] * c), dy = -(m_[4] * b + m_[5] * d);
    *this = Matrix(float(a), float(b), float(c), float(d), float(dx), float(dy));
    return Ok;
}

Status Matrix::TransformPoints(PointF* points, int32_t count) const
{
    if (points == nullptr || count < 0)
        return InvalidParameter;
    for (int32_t i = 0; i < count; i++)
    {
        // Both coordinates are copied first, because X is overwritten before Y is computed.
        const double x = points[i].X, y = points[i].Y;
        points[i].X = float(x * m_[0] + y * m_[2] + m_[4]);
        points[i].Y = float(x * m_[1] + y * m_[3] + m_[5]);
    }
    return Ok;
}

Status Matrix::TransformPoints(Point* points, int32_t count) const
{
    if (points == nullptr || count < 0)
        return InvalidParameter;
    for (int32_t i = 0; i < count; i++)
    {
        PointF p{float(points[i].X), float(points[i].Y)};
        TransformPoints(&p, 1);
        const auto round = [](float v) {
            // Clamped before rounding so that the result fits 32 bits; NaN becomes 0. Halves go
            // away from zero: 2.5 gives 3 and -2.5 gives -3.
            return std::isnan(v) ? 0 : int32_t(std::lround(std::clamp<double>(v, INT32_MIN, INT32_MAX)));
        };
        points[i] = Point{round(p.X), round(p.Y)};
    }
    return Ok;
}

bool Matrix::IsIdentity() const { return IsTranslation() && m_[4] == 0 && m_[5] == 0; }

bool Matrix::Equals(const Matrix* other) const
{
    if (other == nullptr)
        return false;
    // Compared exactly, with no tolerance. A matrix holding NaN is not equal even to itself.
    for (int i = 0; i < 6; i++)
        if (m_[i] != other->m_[i])
            return false;
    return true;
}

// Worked out from the current elements rather than remembered, so Reset brings it back to Ok.
Status Matrix::GetLastStatus() const { return Finite(m_) ? Ok : ValueOverflow; }

// ---- the world transform of Graphics ----

Status Graphics::GetTransform(Matrix* matrix) const
{
    if (matrix == nullptr)
        return InvalidParameter;
    matrix->SetElements(state_.m11, state_.m12, state_.m21, state_.m22, state_.dx, state_.dy);
    return Ok;
}

// The other transform setters below end here, so this one check keeps non-finite values out of
// state_. A refused matrix leaves the old transform in place.
Status Graphics::SetTransform(const Matrix* matrix)
{
    if (matrix == nullptr)
        return Set(InvalidParameter);
    float m[6];
    matrix->GetElements(m);
    if (!Finite(m))
        return Set(InvalidParameter);
    state_.m11 = m[0];
    state_.m12 = m[1];
    state_.m21 = m[2];
    state_.m22 = m[3];
    state_.dx = m[4];
    state_.dy = m[5];
    return Set(Ok);
}

Status Graphics::MultiplyTransform(const Matrix* matrix, MatrixOrder order)
{
    if (matrix == nullptr)
        return Set(InvalidParameter);
    // The product is built in a local copy, and state_ changes only if SetTransform accepts it.
    Matrix world;
    GetTransform(&world);
    world.Multiply(matrix, order);
    return SetTransform(&world);
}

Status Graphics::TranslateTransform(REAL dx, REAL dy, MatrixOrder order)
{
    const Matrix t(1, 0, 0, 1, dx, dy);
    return MultiplyTransform(&t, order);
}

Status Graphics::RotateTransform(REAL angle, MatrixOrder order)
{
    Matrix t;
    // Rotating a fresh identity gives the same matrix in either order; the caller's order matters
    // only in the multiplication below.
    t.Rotate(angle);
    return MultiplyTransform(&t, order);
}

Status Graphics::ScaleTransform(REAL sx, REAL sy, MatrixOrder order)
{
    const Matrix t(sx, 0, 0, sy, 0, 0);
    return MultiplyTransform(&t, order);
}

Status Graphics::ResetTransform()
{
    const Matrix identity;
    return SetTransform(&identity);
}

}  // namespace Gdiplus
