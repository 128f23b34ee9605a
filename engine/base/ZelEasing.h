// ZelEasingCurve: the easing curves of the tiled layout's animations.
//
// A curve maps the elapsed fraction t of a transition to an eased fraction;
// every curve gives 0 for t <= 0 and 1 for t >= 1. Curves are constant once
// built and may be evaluated from any thread. The module keeps three shared
// curves (linear, parabolic 0.25, S-curve 0.375/0.125) that live for the
// whole process; the curve destructors have nothing to free.
#ifndef ZEL_EASING_H
#define ZEL_EASING_H

#include "ZelTypes.h"

typedef struct ZelEasingCurve ZelEasingCurve;

typedef struct ZelEasingCurveOps
{
    double (*evaluate)(const ZelEasingCurve *curve, double t);
} ZelEasingCurveOps;

#define ZEL_EASING_MAX_PARAMETERS 16

struct ZelEasingCurve
{
    const ZelEasingCurveOps *ops;
    double parameters[ZEL_EASING_MAX_PARAMETERS];
};

// eased = t clamped to 0..1; returns the curve.
ZelEasingCurve *ZelEasingLinearConstruct(ZelEasingCurve *curve);
// Constant acceleration over the first fraction a, constant speed, constant
// deceleration over the last a. Null unless 0 < a < 0.5.
ZelEasingCurve *ZelEasingParabolicConstruct(ZelEasingCurve *curve, double a);
// Acceleration ramping over b, steady to a - b, ramping down to a; constant
// speed; mirrored at the end. Null unless b > 0, b < a - b and a < 0.5.
ZelEasingCurve *ZelEasingSCurveConstruct(ZelEasingCurve *curve, double a, double b);
// The same with a = 0.25, and with a = 0.375 and b = 0.125.
ZelEasingCurve *ZelEasingParabolicConstructDefault(ZelEasingCurve *curve);
ZelEasingCurve *ZelEasingSCurveConstructDefault(ZelEasingCurve *curve);
void ZelEasingCurveDestruct(ZelEasingCurve *curve);

// The shared curves (valid for the whole life of the process).
const ZelEasingCurve *ZelEasingGetLinear(void);
const ZelEasingCurve *ZelEasingGetParabolic(void);
const ZelEasingCurve *ZelEasingGetSCurve(void);

// The curve's eased value at t.
double ZelEasingEvaluate(const ZelEasingCurve *curve, double t);

// Reference-counted start and stop of the easing module (builds the shared
// curves); started by the utilities module.
ZelBool ZelEasingInitialize(void);
void ZelEasingUninitialize(void);

// c[0] + c[1] x + ... + c[degree] x^degree, by Horner's rule.
double ZelPolynomialEvaluate(ZelUint32 degree, const double *coefficients, double x);

#endif  // ZEL_EASING_H
