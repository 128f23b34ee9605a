// The parabolic curve and the S-curve are symmetric about t = 0.5: the first
// half is computed from s = t (or s = 1 - t in the second half, mirrored as
// 1 - c). Each piece of the first half is a polynomial in s whose
// coefficients are stored in the curve at construction, so an evaluation is
// one comparison chain and one Horner evaluation.
//
// Parabolic parameters: a, then the quadratic (0, 0, 0.5 / (a (1 - a))) of
// the acceleration phase, then the line (-0.5 a / (1 - a), 1 / (1 - a)) of the
// constant-speed phase.
//
// S-curve parameters, with e = b (a - b), f = e (1 - a), g = 6 f, l = 2 f:
// b, a - b, a, the cubic (0, 0, 0, 1/g) of the rising jerk, the quadratic
// (b^3/g, -b^2/l, b/l) of constant acceleration, the cubic
// ((b^3 + (a - b)^3)/g, -(b^2 + (a - b)^2)/l, a/l, -1/g) of the falling jerk,
// and the line (-a e / l, e / f) of constant speed. The pieces join
// continuously and every curve gives 0.5 at the middle.
#include "ZelEasing.h"

#include "ZelInitTable.h"

double ZelPolynomialEvaluate(ZelUint32 degree, const double *coefficients, double x)
{
    double value = coefficients[degree];
    for (ZelUint32 i = degree; i > 0; i--)
        value = value * x + coefficients[i - 1];
    return value;
}

static double ZelEasingLinearEvaluate(const ZelEasingCurve *curve, double t)
{
    (void)curve;
    if (t <= 0.0)
        return 0.0;
    if (t >= 1.0)
        return 1.0;
    return t;
}

static double ZelEasingParabolicHalf(const double *p, double s)
{
    if (s <= 0.0)
        return 0.0;
    if (s <= p[0])
        return ZelPolynomialEvaluate(2, p + 1, s);
    return ZelPolynomialEvaluate(1, p + 4, s);
}

static double ZelEasingParabolicEvaluate(const ZelEasingCurve *curve, double t)
{
    if (t > 0.5)
        return 1.0 - ZelEasingParabolicHalf(curve->parameters, 1.0 - t);
    return ZelEasingParabolicHalf(curve->parameters, t);
}

static double ZelEasingSCurveHalf(const double *p, double s)
{
    if (s < 0.0)
        return 0.0;
    if (s < p[0])
        return ZelPolynomialEvaluate(3, p + 3, s);
    if (s < p[1])
        return ZelPolynomialEvaluate(2, p + 7, s);
    if (s < p[2])
        return ZelPolynomialEvaluate(3, p + 10, s);
    return ZelPolynomialEvaluate(1, p + 14, s);
}

static double ZelEasingSCurveEvaluate(const ZelEasingCurve *curve, double t)
{
    if (t > 0.5)
        return 1.0 - ZelEasingSCurveHalf(curve->parameters, 1.0 - t);
    return ZelEasingSCurveHalf(curve->parameters, t);
}

static const ZelEasingCurveOps zelEasingLinearOps = {ZelEasingLinearEvaluate};
static const ZelEasingCurveOps zelEasingParabolicOps = {ZelEasingParabolicEvaluate};
static const ZelEasingCurveOps zelEasingSCurveOps = {ZelEasingSCurveEvaluate};

static constexpr ZelEasingCurve ZelEasingMakeLinear()
{
    return ZelEasingCurve{&zelEasingLinearOps, {}};
}

static constexpr ZelEasingCurve ZelEasingMakeParabolic(double a)
{
    return ZelEasingCurve{&zelEasingParabolicOps,
                          {a, 0.0, 0.0, 0.5 / (a * (1.0 - a)), -0.5 * a / (1.0 - a), 1.0 / (1.0 - a)}};
}

static constexpr ZelEasingCurve ZelEasingMakeSCurve(double a, double b)
{
    double e = b * (a - b);
    double f = e * (1.0 - a);
    double g = 6.0 * f;
    double l = 2.0 * f;
    double c = a - b;
    return ZelEasingCurve{&zelEasingSCurveOps,
                          {b, c, a, 0.0, 0.0, 0.0, 1.0 / g, b * b * b / g, -b * b / l, b / l,
                           (b * b * b + c * c * c) / g, -(b * b + c * c) / l, a / l, -1.0 / g, -a * e / l, e / f}};
}

#define ZEL_EASING_DEFAULT_PARABOLIC_A 0.25
#define ZEL_EASING_DEFAULT_SCURVE_A 0.375
#define ZEL_EASING_DEFAULT_SCURVE_B 0.125

// The shared curves are complete from program load, so a caller that reaches
// an accessor before the module start still gets a working curve; the start
// rebuilds them with the same values.
constinit static ZelEasingCurve zelEasingLinear = ZelEasingMakeLinear();
constinit static ZelEasingCurve zelEasingParabolic = ZelEasingMakeParabolic(ZEL_EASING_DEFAULT_PARABOLIC_A);
constinit static ZelEasingCurve zelEasingSCurve =
    ZelEasingMakeSCurve(ZEL_EASING_DEFAULT_SCURVE_A, ZEL_EASING_DEFAULT_SCURVE_B);
static ZelInt32 zelEasingInitCount = 0;

ZelEasingCurve *ZelEasingLinearConstruct(ZelEasingCurve *curve)
{
    *curve = ZelEasingMakeLinear();
    return curve;
}

ZelEasingCurve *ZelEasingParabolicConstruct(ZelEasingCurve *curve, double a)
{
    if (!(a > 0.0 && a < 0.5))
        return nullptr;
    *curve = ZelEasingMakeParabolic(a);
    return curve;
}

ZelEasingCurve *ZelEasingSCurveConstruct(ZelEasingCurve *curve, double a, double b)
{
    if (!(b > 0.0 && b < a - b && a < 0.5))
        return nullptr;
    *curve = ZelEasingMakeSCurve(a, b);
    return curve;
}

ZelEasingCurve *ZelEasingParabolicConstructDefault(ZelEasingCurve *curve)
{
    return ZelEasingParabolicConstruct(curve, ZEL_EASING_DEFAULT_PARABOLIC_A);
}

ZelEasingCurve *ZelEasingSCurveConstructDefault(ZelEasingCurve *curve)
{
    return ZelEasingSCurveConstruct(curve, ZEL_EASING_DEFAULT_SCURVE_A, ZEL_EASING_DEFAULT_SCURVE_B);
}

void ZelEasingCurveDestruct(ZelEasingCurve *curve)
{
    (void)curve;
}

const ZelEasingCurve *ZelEasingGetLinear(void)
{
    return &zelEasingLinear;
}

const ZelEasingCurve *ZelEasingGetParabolic(void)
{
    return &zelEasingParabolic;
}

const ZelEasingCurve *ZelEasingGetSCurve(void)
{
    return &zelEasingSCurve;
}

double ZelEasingEvaluate(const ZelEasingCurve *curve, double t)
{
    return curve->ops->evaluate(curve, t);
}

// The module's table: one make step per shared curve, none of which needs
// undoing.
static ZelBool ZelEasingMakeLinearShared(void)
{
    return ZelEasingLinearConstruct(&zelEasingLinear) != nullptr;
}

static ZelBool ZelEasingMakeParabolicShared(void)
{
    return ZelEasingParabolicConstructDefault(&zelEasingParabolic) != nullptr;
}

static ZelBool ZelEasingMakeSCurveShared(void)
{
    return ZelEasingSCurveConstructDefault(&zelEasingSCurve) != nullptr;
}

static const ZelInitTablePair zelEasingInitTable[] = {
    {ZelEasingMakeLinearShared, nullptr},
    {ZelEasingMakeParabolicShared, nullptr},
    {ZelEasingMakeSCurveShared, nullptr},
};

ZelBool ZelEasingInitialize(void)
{
    return ZelInitTableInitializeRefCounted(zelEasingInitTable, ZEL_ARRAY_SIZE(zelEasingInitTable),
                                            &zelEasingInitCount);
}

void ZelEasingUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(zelEasingInitTable, ZEL_ARRAY_SIZE(zelEasingInitTable), &zelEasingInitCount);
}
