/*
 * Builds the arithmetic of a 32-element field as power and logarithm tables, and repairs blocks of
 * 31 symbols in place with it. SetDataLength fixes the parity count and rebuilds the tables, which
 * Mul, Div and Pow turn into lookups. Decode then runs in stages, each feeding the next:
 * syndromes, error locator, error positions, error values. It reads the tables and parity count
 * but changes no member, so one setup serves many blocks.
 */
#include "PwRsCodec.h"

#include <algorithm>
#include <cstring>

PwRsCodec::PwRsCodec(int dataLength)
{
    SetDataLength(dataLength);
}

void PwRsCodec::SetDataLength(int dataLength)
{
    // The clamp keeps the narrowing cast from wrapping. A length of 7 leaves 24 parity symbols; 40
    // is stored as 40 and leaves none.
    dataLength_ = int16_t(std::clamp(dataLength, 0, 32767));
    parityLength_ = int16_t(std::max(0, kCodeLength - std::min(int(dataLength_), kCodeLength)));
    // The field comes first: building the generator multiplies through these tables.
    GenerateField();
    GeneratePolynomial();
}

void PwRsCodec::GenerateField()
{
    uint8_t v = 1;
    for (int i = 0; i < kCodeLength; ++i)
    {
        exp_[i] = v;
        v = uint8_t(v << 1);
        // Folds a sixth bit back into five: 16 doubles to 32, and 32 ^ 0x25 gives 5.
        if (v & 0x20)
            v ^= 0x25;  // x^5 = x^2 + 1
    }
    exp_[31] = 0;
    log_[0] = kLogZero;
    for (int i = 0; i < kCodeLength; ++i)
        log_[exp_[i]] = uint8_t(i);
}

uint8_t PwRsCodec::Mul(uint8_t a, uint8_t b) const
{
    // Zero has no logarithm; its marker 31 would wrap to exponent 0 and act as a factor of 1.
    if (a == 0 || b == 0)
        return 0;
    return exp_[(log_[a] + log_[b]) % kCodeLength];
}

uint8_t PwRsCodec::Div(uint8_t a, uint8_t b) const
{
    if (a == 0)
        return 0;
    // Adding kCodeLength keeps the index from going negative. A zero b is not caught here, so
    // callers must exclude it.
    return exp_[(log_[a] + kCodeLength - log_[b]) % kCodeLength];
}

uint8_t PwRsCodec::Pow(int e) const
{
    e %= kCodeLength;
    // The remainder keeps the sign of e: -3 stays -3 and becomes 28.
    if (e < 0)
        e += kCodeLength;
    return exp_[e];
}

void PwRsCodec::GeneratePolynomial()
{
    // g(x) = (x - alpha^0)(x - alpha^1) ... ; subtraction is addition here.
    uint8_t g[32] = {1};
    for (int i = 0; i < parityLength_; ++i)
    {
        const uint8_t root = exp_[i];
        // Runs downwards so that g[j - 1] is still the old coefficient. Roots 1 and 2 give x^2 +
        // 3x + 2.
        for (int j = i + 1; j > 0; --j)
            g[j] = uint8_t(g[j - 1] ^ Mul(g[j], root));
        g[0] = Mul(g[0], root);
    }
    for (int j = 0; j < 32; ++j)
        generator_[j] = j <= parityLength_ ? log_[g[j]] : kLogZero;
}

uint8_t PwRsCodec::GeneratorCoefficient(int i) const
{
    if (i < 0 || i > parityLength_)
        return 0;
    return generator_[i] == kLogZero ? 0 : exp_[generator_[i]];
}

int PwRsCodec::Decode(uint8_t* r)
{
    // Larger symbols would index past the 32-entry tables, so they are refused even when there is
    // no parity.
    for (int j = 0; j < kCodeLength; ++j)
        if (r[j] > 31)
            return -1;
    const int nroots = parityLength_;
    if (nroots == 0)
        return 0;

    // S_i = r(alpha^i) for i = 0 .. nroots - 1 (the first root is alpha^0).
    uint8_t s[32] = {};
    bool clean = true;
    for (int i = 0; i < nroots; ++i)
    {
        uint8_t acc = 0;
        for (int j = kCodeLength - 1; j >= 0; --j)
            acc = uint8_t(Mul(acc, exp_[i]) ^ r[j]);
        s[i] = acc;
        clean = clean && acc == 0;
    }
    if (clean)
        return 0;

    // Berlekamp-Massey: the shortest LFSR Lambda that generates S.
    uint8_t lambda[33] = {1};
    uint8_t b[33] = {1};
    int l = 0;
    for (int n = 0; n < nroots; ++n)
    {
        uint8_t delta = 0;
        for (int i = 0; i <= l; ++i)
            delta ^= Mul(lambda[i], s[n - i]);
        // b(x) <- x b(x) in both branches below, done here once.
        uint8_t shifted[33] = {};
        for (int i = 31; i >= 0; --i)
            shifted[i + 1] = b[i];
        if (delta == 0)
        {
            std::memcpy(b, shifted, sizeof b);
            continue;
        }
        // The update needs its own buffer because b may still take the old lambda. An error of 3
        // at position 1 gives S = 3, 6, ...; lambda becomes 1 + 3x, then 1 + 2x.
        uint8_t t[33];
        for (int i = 0; i < 33; ++i)
            t[i] = uint8_t(lambda[i] ^ Mul(delta, shifted[i]));
        if (2 * l <= n)
        {
            for (int i = 0; i < 33; ++i)
                b[i] = Div(lambda[i], delta);
            l = n + 1 - l;
        }
        else
        {
            std::memcpy(b, shifted, sizeof b);
        }
        std::memcpy(lambda, t, sizeof lambda);
    }
    int degree = 0;
    for (int i = 0; i < 33; ++i)
        if (lambda[i] != 0)
            degree = i;

    // Chien search: an error at position j makes alpha^-j a root of Lambda.
    int positions[31];
    int found = 0;
    for (int j = 0; j < kCodeLength; ++j)
    {
        const uint8_t xinv = Pow(-j);
        uint8_t acc = 0;
        for (int i = degree; i >= 0; --i)
            acc = uint8_t(Mul(acc, xinv) ^ lambda[i]);
        if (acc == 0)
            positions[found++] = j;
    }
    // Fewer distinct roots than the degree means no set of positions fits; the block is still
    // untouched.
    if (found != degree || degree == 0)
        return -1;

    // Omega(x) = S(x) Lambda(x) mod x^nroots.
    uint8_t omega[32] = {};
    for (int i = 0; i < nroots; ++i)
        for (int k = 0; k <= i && k <= degree; ++k)
            omega[i] ^= Mul(lambda[k], s[i - k]);

    // Forney, first consecutive root alpha^0:
    // e = X * Omega(X^-1) / Lambda'(X^-1).
    uint8_t values[31];
    for (int e = 0; e < found; ++e)
    {
        const uint8_t x = Pow(positions[e]);
        const uint8_t xinv = Pow(-positions[e]);
        uint8_t num = 0;
        for (int i = nroots - 1; i >= 0; --i)
            num = uint8_t(Mul(num, xinv) ^ omega[i]);
        // The formal derivative keeps the odd terms only.
        uint8_t den = 0;
        for (int i = degree; i >= 1; --i)
        {
            den = Mul(den, xinv);
            if (i & 1)
                den ^= lambda[i];
        }
        // den above is sum lambda[i] xinv^(i-1) over odd i: Lambda'(xinv).
        if (den == 0)
            return -1;
        values[e] = Mul(x, Div(num, den));
    }
    // Applied only once every value is known, so a failure above leaves the block as received.
    for (int e = 0; e < found; ++e)
        r[positions[e]] ^= values[e];
    return found;
}
