/*
 * Wraps OpenSSL's CTR-DRBG in an opaque object that owns one EVP_RAND_CTX. Creation fetches the
 * algorithm, builds a context and instantiates it, and each failure releases what was acquired so
 * far.
 */
#include "Os/ZelOsDrbg.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <new>

struct ZelOsDrbg
{
    EVP_RAND_CTX *ctx;
};

ZelOsDrbg *ZelOsDrbgCreate(void)
{
    EVP_RAND *rand = EVP_RAND_fetch(nullptr, "CTR-DRBG", nullptr);
    if (!rand)
        return nullptr;
    // Without a parent the generator seeds itself from the operating
    // system's entropy source.
    EVP_RAND_CTX *ctx = EVP_RAND_CTX_new(rand, nullptr);
    // The context holds its own reference to the algorithm, so the fetched one can go now, whether
    // or not the context was created.
    EVP_RAND_free(rand);
    if (!ctx)
        return nullptr;
    char cipher[] = "AES-256-CTR";
    OSSL_PARAM params[2];
    params[0] = OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_CIPHER, cipher, 0);
    params[1] = OSSL_PARAM_construct_end();
    if (EVP_RAND_instantiate(ctx, 256, 0, nullptr, 0, params) != 1) {
        EVP_RAND_CTX_free(ctx);
        return nullptr;
    }
    ZelOsDrbg *drbg = new (std::nothrow) ZelOsDrbg;
    if (!drbg) {
        EVP_RAND_uninstantiate(ctx);
        EVP_RAND_CTX_free(ctx);
        return nullptr;
    }
    drbg->ctx = ctx;
    return drbg;
}

void ZelOsDrbgDestroy(ZelOsDrbg *drbg)
{
    if (!drbg)
        return;
    EVP_RAND_uninstantiate(drbg->ctx);
    EVP_RAND_CTX_free(drbg->ctx);
    delete drbg;
}

ZelBool ZelOsDrbgGenerate(ZelOsDrbg *drbg, ZelByte *out, ZelUint32 count)
{
    // Asks for 256-bit strength, the level instantiated above, without prediction resistance or
    // additional input.
    return EVP_RAND_generate(drbg->ctx, out, count, 256, 0, nullptr, 0) == 1;
}
