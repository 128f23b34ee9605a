// The Reed-Solomon code that protects a sound token: 31 five-bit symbols
// over GF(32) (x^5 + x^2 + 1, alpha = 2), k data symbols in the low
// coefficients and 31 - k parity symbols above them. The generator's roots
// are alpha^0 ... alpha^(30 - k), so the code corrects floor((31 - k) / 2)
// symbol errors, without erasures.
//
// A plain value object: fixed tables, nothing allocated. One thread at a
// time (the tone decoder holds it under its own lock).
#pragma once

#include <cstdint>

class PwRsCodec
{
public:
    static constexpr int kCodeLength = 31;
    static constexpr uint8_t kLogZero = 31;

    explicit PwRsCodec(int dataLength);

    // Rebuilds the tables and the generator for k data symbols. k of 31 or
    // more leaves no parity; k below 0 is taken as 0 (31 parity symbols).
    void SetDataLength(int dataLength);

    // Corrects the 31 symbols in place. The number of symbols corrected (0
    // when the block is a codeword or there is no parity), or -1 when a
    // symbol is above 31 or the errors are more than the code can locate.
    int Decode(uint8_t* block);

    int DataLength() const { return dataLength_; }
    int ParityLength() const { return parityLength_; }
    // alpha^i for i in 0..30; entry 31 is 0.
    const uint8_t* ExpTable() const { return exp_; }
    // log(v) for v in 1..31; log(0) is 31.
    const uint8_t* LogTable() const { return log_; }
    // The generator's coefficient of x^i (i in 0..ParityLength()) as a
    // field value; the generator is monic.
    uint8_t GeneratorCoefficient(int i) const;

private:
    void GenerateField();
    void GeneratePolynomial();

    uint8_t Mul(uint8_t a, uint8_t b) const;
    uint8_t Div(uint8_t a, uint8_t b) const;
    uint8_t Pow(int e) const;  // alpha^e, any integer e

    uint8_t exp_[32];
    uint8_t log_[32];
    // Coefficients of x^0 .. x^parity, as logarithms (kLogZero for 0).
    uint8_t generator_[32];
    int16_t dataLength_ = 0;
    int16_t parityLength_ = 0;
};
