#include "ZelSrtpCrypto.h"

#include <string.h>

#include <atomic>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "ZelAllocator.h"

namespace {

std::atomic<ZelInt32> s_cipherRefCount{0};
std::atomic<ZelInt32> s_authRefCount{0};

const int kSaltLength = 14;
const unsigned kBlock = 16;
// Keystream is made this many blocks at a time: one ECB call over a run of
// counter blocks lets the AES rounds of neighbouring blocks overlap.
const unsigned kBatchBlocks = 32;

// The cipher and its state come from one allocation.
struct AesIcmState
{
    srtp_cipher_t cipher;
    EVP_CIPHER_CTX *aes;
    ZelUint8 offset[kBlock];   // salt || 0x0000
    ZelUint8 counter[kBlock];  // offset XOR IV, then advanced per block
    bool ivSet;
};

void CounterIncrement(ZelUint8 *counter)
{
    for (int i = (int)kBlock - 1; i >= 0; i--)
        if (++counter[i] != 0)
            break;
}

srtp_err_status_t AesIcmAlloc(srtp_cipher_pointer_t *cp, int keyLength, int)
{
    int algorithm;
    switch (keyLength)
    {
    case 16 + kSaltLength: algorithm = SRTP_AES_ICM_128; break;
    case 24 + kSaltLength: algorithm = SRTP_AES_ICM_192; break;
    case 32 + kSaltLength: algorithm = SRTP_AES_ICM_256; break;
    default: return srtp_err_status_bad_param;
    }
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    AesIcmState *state = (AesIcmState *)ZelAllocatorAllocate(allocator, sizeof(AesIcmState));
    if (state == nullptr)
        return srtp_err_status_alloc_fail;
    memset(state, 0, sizeof *state);
    state->aes = EVP_CIPHER_CTX_new();
    if (state->aes == nullptr)
    {
        ZelAllocatorDeallocate(allocator, state, sizeof(AesIcmState));
        return srtp_err_status_alloc_fail;
    }
    state->cipher.type = algorithm == SRTP_AES_ICM_256 ? &sarvo_aes_icm_256 : &sarvo_aes_icm;
    state->cipher.state = state;
    state->cipher.key_len = keyLength;
    state->cipher.algorithm = algorithm;
    *cp = &state->cipher;
    s_cipherRefCount++;
    return srtp_err_status_ok;
}

srtp_err_status_t AesIcmDealloc(srtp_cipher_pointer_t cp)
{
    if (cp == nullptr)
        return srtp_err_status_dealloc_fail;
    AesIcmState *state = (AesIcmState *)cp->state;
    // Freeing the context wipes its key schedule.
    EVP_CIPHER_CTX_free(state->aes);
    OPENSSL_cleanse(state, sizeof *state);
    ZelAllocatorDeallocate(ZelAllocatorGetDefault(), state, sizeof(AesIcmState));
    s_cipherRefCount--;
    return srtp_err_status_ok;
}

srtp_err_status_t AesIcmInit(void *s, const uint8_t *key)
{
    AesIcmState *state = (AesIcmState *)s;
    int aesKeyLength = state->cipher.key_len - kSaltLength;
    const EVP_CIPHER *type = aesKeyLength == 16   ? EVP_aes_128_ecb()
                             : aesKeyLength == 24 ? EVP_aes_192_ecb()
                                                  : EVP_aes_256_ecb();
    if (EVP_EncryptInit_ex(state->aes, type, nullptr, key, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(state->aes, 0) != 1)
        return srtp_err_status_bad_param;
    memcpy(state->offset, key + aesKeyLength, kSaltLength);
    state->offset[14] = 0;
    state->offset[15] = 0;
    state->ivSet = false;
    return srtp_err_status_ok;
}

srtp_err_status_t AesIcmSetIv(void *s, uint8_t *iv, srtp_cipher_direction_t)
{
    AesIcmState *state = (AesIcmState *)s;
    for (unsigned i = 0; i < kBlock; i++)
        state->counter[i] = state->offset[i] ^ iv[i];
    state->ivSet = true;
    return srtp_err_status_ok;
}

srtp_err_status_t AesIcmEncrypt(void *s, uint8_t *buffer, unsigned int *length)
{
    AesIcmState *state = (AesIcmState *)s;
    if (*length == 0)
        return srtp_err_status_ok;
    if (!state->ivSet)
        return srtp_err_status_bad_param;
    ZelUint8 counters[kBatchBlocks * kBlock];
    ZelUint8 keystream[kBatchBlocks * kBlock];
    unsigned done = 0;
    while (done < *length)
    {
        unsigned want = *length - done;
        unsigned blocks = (want + kBlock - 1) / kBlock;
        if (blocks > kBatchBlocks)
            blocks = kBatchBlocks;
        for (unsigned b = 0; b < blocks; b++)
        {
            memcpy(counters + b * kBlock, state->counter, kBlock);
            CounterIncrement(state->counter);
        }
        int out = 0;
        if (EVP_EncryptUpdate(state->aes, keystream, &out, counters, (int)(blocks * kBlock)) != 1 ||
            out != (int)(blocks * kBlock))
        {
            OPENSSL_cleanse(keystream, sizeof keystream);
            return srtp_err_status_cipher_fail;
        }
        unsigned n = want < blocks * kBlock ? want : blocks * kBlock;
        for (unsigned i = 0; i < n; i++)
            buffer[done + i] ^= keystream[i];
        done += n;
    }
    OPENSSL_cleanse(keystream, sizeof keystream);
    state->ivSet = false;
    return srtp_err_status_ok;
}

// RFC 3711 appendix B.2: session key and already-shifted session salt, SSRC,
// ROC and sequence number 0, so the IV is zero and the counter the offset.
const uint8_t kIcm128Key[30] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7,
                                0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c, 0xf0, 0xf1, 0xf2, 0xf3,
                                0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd};
uint8_t kIcmIv[16] = {0};
const uint8_t kZeros[32] = {0};
const uint8_t kIcm128Keystream[32] = {0xe0, 0x3e, 0xad, 0x09, 0x35, 0xc9, 0x5e, 0x80, 0xe1, 0x66, 0xb1,
                                      0x6d, 0xd9, 0x2b, 0x4e, 0xb4, 0xd2, 0x35, 0x13, 0x16, 0x2b, 0x02,
                                      0xd0, 0xf7, 0x2a, 0x43, 0xa2, 0xfe, 0x4a, 0x5f, 0x97, 0xab};
const srtp_cipher_test_case_t kIcm128Test = {30, kIcm128Key, kIcmIv, 32, kZeros, 32, kIcm128Keystream,
                                             0,  nullptr,    0,      nullptr};

// RFC 6188 section 7.1: the same counters under an AES-256 session key.
const uint8_t kIcm256Key[46] = {0x57, 0xf8, 0x2f, 0xe3, 0x61, 0x3f, 0xd1, 0x70, 0xa8, 0x5e, 0xc9, 0x3c,
                                0x40, 0xb1, 0xf0, 0x92, 0x2e, 0xc4, 0xcb, 0x0d, 0xc0, 0x25, 0xb5, 0x82,
                                0x72, 0x14, 0x7c, 0xc4, 0x38, 0x94, 0x4a, 0x98, 0xf0, 0xf1, 0xf2, 0xf3,
                                0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd};
const uint8_t kIcm256Keystream[32] = {0x92, 0xbd, 0xd2, 0x8a, 0x93, 0xc3, 0xf5, 0x25, 0x11, 0xc6, 0x77,
                                      0xd0, 0x8b, 0x55, 0x15, 0xa4, 0x9d, 0xa7, 0x1b, 0x23, 0x78, 0xa8,
                                      0x54, 0xf6, 0x70, 0x50, 0x75, 0x6d, 0xed, 0x16, 0x5b, 0xac};
const srtp_cipher_test_case_t kIcm256Test = {46, kIcm256Key, kIcmIv, 32, kZeros, 32, kIcm256Keystream,
                                             0,  nullptr,    0,      nullptr};

// The authenticator: one HMAC context, keyed once; start re-initialises it
// from the pads kept at keying, so a packet costs no re-keying.
struct HmacState
{
    srtp_auth_t auth;
    EVP_MAC *mac;
    EVP_MAC_CTX *context;
    bool keyed;
};

void HmacFreeContexts(HmacState *state)
{
    EVP_MAC_CTX_free(state->context);
    EVP_MAC_free(state->mac);
    state->context = nullptr;
    state->mac = nullptr;
}

srtp_err_status_t HmacAlloc(srtp_auth_pointer_t *ap, int keyLength, int outLength)
{
    if (outLength > 20 || outLength < 0 || keyLength < 0)
        return srtp_err_status_bad_param;
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    HmacState *state = (HmacState *)ZelAllocatorAllocate(allocator, sizeof(HmacState));
    if (state == nullptr)
        return srtp_err_status_alloc_fail;
    memset(state, 0, sizeof *state);
    state->mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (state->mac == nullptr || (state->context = EVP_MAC_CTX_new(state->mac)) == nullptr)
    {
        HmacFreeContexts(state);
        ZelAllocatorDeallocate(allocator, state, sizeof(HmacState));
        return srtp_err_status_alloc_fail;
    }
    state->auth.type = &sarvo_hmac_sha1;
    state->auth.state = state;
    state->auth.out_len = outLength;
    state->auth.key_len = keyLength;
    state->auth.prefix_len = 0;
    *ap = &state->auth;
    s_authRefCount++;
    return srtp_err_status_ok;
}

srtp_err_status_t HmacDealloc(srtp_auth_pointer_t ap)
{
    if (ap == nullptr)
        return srtp_err_status_dealloc_fail;
    HmacState *state = (HmacState *)ap->state;
    // Freeing an HMAC context cleanses its keyed pads.
    HmacFreeContexts(state);
    OPENSSL_cleanse(state, sizeof *state);
    ZelAllocatorDeallocate(ZelAllocatorGetDefault(), state, sizeof(HmacState));
    s_authRefCount--;
    return srtp_err_status_ok;
}

srtp_err_status_t HmacInit(void *s, const uint8_t *key, int keyLength)
{
    HmacState *state = (HmacState *)s;
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    // A zero-length key is still a key: HMAC pads it to the block.
    static const uint8_t kEmpty[1] = {0};
    if (keyLength < 0 ||
        EVP_MAC_init(state->context, keyLength > 0 ? key : kEmpty, (size_t)keyLength, params) != 1)
        return srtp_err_status_bad_param;
    state->keyed = true;
    return srtp_err_status_ok;
}

srtp_err_status_t HmacStart(void *s)
{
    HmacState *state = (HmacState *)s;
    if (!state->keyed || EVP_MAC_init(state->context, nullptr, 0, nullptr) != 1)
        return srtp_err_status_fail;
    return srtp_err_status_ok;
}

srtp_err_status_t HmacUpdate(void *s, const uint8_t *data, int length)
{
    HmacState *state = (HmacState *)s;
    if (!state->keyed || length < 0 || EVP_MAC_update(state->context, data, (size_t)length) != 1)
        return srtp_err_status_bad_param;
    return srtp_err_status_ok;
}

srtp_err_status_t HmacCompute(void *s, const uint8_t *message, int length, int tagLength, uint8_t *result)
{
    HmacState *state = (HmacState *)s;
    if (!state->keyed || tagLength < 0 || tagLength > 20)
        return srtp_err_status_bad_param;
    if (length != 0 && HmacUpdate(s, message, length) != srtp_err_status_ok)
        return srtp_err_status_bad_param;
    uint8_t mac[20];
    size_t written = 0;
    if (EVP_MAC_final(state->context, mac, &written, sizeof mac) != 1 || written != sizeof mac)
        return srtp_err_status_bad_param;
    memcpy(result, mac, (size_t)tagLength);
    OPENSSL_cleanse(mac, sizeof mac);
    return srtp_err_status_ok;
}

// RFC 2202 test case 1.
const uint8_t kHmacKey[20] = {0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b,
                              0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b};
const uint8_t kHmacData[8] = {'H', 'i', ' ', 'T', 'h', 'e', 'r', 'e'};
const uint8_t kHmacTag[20] = {0xb6, 0x17, 0x31, 0x86, 0x55, 0x05, 0x72, 0x64, 0xe2, 0x8b,
                              0xc0, 0xb6, 0xfb, 0x37, 0x8c, 0x8e, 0xf1, 0x46, 0xbe, 0x00};
const srtp_auth_test_case_t kHmacTest = {20, kHmacKey, 8, kHmacData, 20, kHmacTag, nullptr};

}  // namespace

const srtp_cipher_type_t sarvo_aes_icm = {AesIcmAlloc,
                                          AesIcmDealloc,
                                          AesIcmInit,
                                          nullptr,
                                          AesIcmEncrypt,
                                          AesIcmEncrypt,
                                          AesIcmSetIv,
                                          nullptr,
                                          "aes integer counter mode (Sarvo implementation)",
                                          &kIcm128Test,
                                          SRTP_AES_ICM_128};

const srtp_cipher_type_t sarvo_aes_icm_256 = {AesIcmAlloc,
                                              AesIcmDealloc,
                                              AesIcmInit,
                                              nullptr,
                                              AesIcmEncrypt,
                                              AesIcmEncrypt,
                                              AesIcmSetIv,
                                              nullptr,
                                              "aes integer counter mode (Sarvo implementation)",
                                              &kIcm256Test,
                                              SRTP_AES_ICM_256};

const srtp_auth_type_t sarvo_hmac_sha1 = {HmacAlloc,
                                          HmacDealloc,
                                          HmacInit,
                                          HmacCompute,
                                          HmacUpdate,
                                          HmacStart,
                                          "hmac sha-1 authentication function (Sarvo implementation)",
                                          &kHmacTest,
                                          SRTP_HMAC_SHA1};

ZelInt32 ZelSrtpCipherRefCount(void) { return s_cipherRefCount.load(); }
ZelInt32 ZelSrtpAuthRefCount(void) { return s_authRefCount.load(); }
