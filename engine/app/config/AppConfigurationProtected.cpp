// The protected block: the secrets of the configuration, stored as one
// Triple-DES (three-key EDE, CBC, PKCS#7) value "Protected Zone" whose key
// depends on the endpoint identifier, so a copied value does not decipher
// on another endpoint.
//
// Plaintext layout (5664 bytes): check bytes 0-15, password 16, web-proxy
// password 272, unused 528, authentication token 800, passphrase 1056,
// external access token 2080, ten approved domain names from 3104 (256 each).
// The stored plaintext repeats the check bytes in its last 16 bytes, which
// are the end of domain slot 9.
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "AppConfiguration.h"
#include "AppConfigurationLog.h"
#include "AppEndpointIdentifier.h"
#include "ZelTime.h"

namespace {

constexpr ZelUint32 kPasswordOffset = 16;
constexpr ZelUint32 kWebProxyPasswordOffset = 272;
constexpr ZelUint32 kAuthTokenOffset = 800;
constexpr ZelUint32 kPassphraseOffset = 1056;
constexpr ZelUint32 kExternalAccessTokenOffset = 2080;
constexpr ZelUint32 kDomainOffset = 3104;
constexpr ZelUint32 kCheckSize = 16;
// Slot 9 keeps its last 16 bytes for the check bytes.
constexpr ZelUint32 kSlot9Room = 240;

// The project's own key constants; a build may set others.
ZelUint8 g_firstConstant[8] = {0x5a, 0x17, 0xc3, 0x88, 0x2e, 0x91, 0x4b, 0xf0};
ZelUint8 g_secondConstant[8] = {0x39, 0xd4, 0x06, 0x7b, 0xe2, 0x5f, 0xa8, 0x13};

std::mutex g_cipherMutex;
bool g_haveInputs = false;
ZelUint8 g_key[24];
ZelUint8 g_iv[8];

// Each key byte mixes one byte of each constant with one identifier byte,
// read from the identifier's 32nd byte backwards, and its position.
void DeriveKey(const char *identifier, ZelUint8 key[24])
{
    ZelUint8 bytes[32] = {};
    const size_t length = strnlen(identifier, 32);
    memcpy(bytes, identifier, length);
    for (ZelUint32 i = 0; i < 24; ++i) {
        const ZelUint8 id = bytes[31 - i];
        key[i] = static_cast<ZelUint8>(((g_firstConstant[i % 8] ^ id) + g_secondConstant[(i * 3 + 1) % 8] + i) * 167u);
    }
}

bool CipherInputs(ZelUint8 key[24], ZelUint8 iv[8])
{
    std::lock_guard<std::mutex> guard(g_cipherMutex);
    if (!g_haveInputs) {
        char identifier[APP_ENDPOINT_IDENTIFIER_MAX + 1] = {};
        ZelUint8 companion[16];
        if (!AppEndpointIdentifierGet(identifier, companion)) return false;
        DeriveKey(identifier, g_key);
        memcpy(g_iv, companion, 8);
        OPENSSL_cleanse(companion, sizeof companion);
        g_haveInputs = true;
    }
    memcpy(key, g_key, 24);
    memcpy(iv, g_iv, 8);
    return true;
}

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};

ZelUint32 SlotSize(ZelUint32 offset)
{
    switch (offset) {
        case kPassphraseOffset:
        case kExternalAccessTokenOffset: return 1024;
        default: return 256;
    }
}

// Every slot ends in a NUL in memory; slot 9's tail belongs to the check
// bytes of the stored form and is cleared, so a 239-byte name still ends.
void TerminateSlots(ZelUint8 *block)
{
    for (ZelUint32 offset : {kPasswordOffset, kWebProxyPasswordOffset, kAuthTokenOffset, kPassphraseOffset,
                             kExternalAccessTokenOffset})
        block[offset + SlotSize(offset) - 1] = 0;
    for (ZelUint32 slot = 0; slot < 9; ++slot) block[kDomainOffset + slot * 256 + 255] = 0;
    memset(block + kDomainOffset + 9 * 256 + kSlot9Room - 1, 0, 256 - kSlot9Room + 1);
}

constexpr ZelUint32 kTextOffsets[APP_CONFIG_PROTECTED_TEXTS] = {
    kPasswordOffset,          kWebProxyPasswordOffset,  kAuthTokenOffset,         kPassphraseOffset,
    kExternalAccessTokenOffset, kDomainOffset,          kDomainOffset + 256,      kDomainOffset + 2 * 256,
    kDomainOffset + 3 * 256,  kDomainOffset + 4 * 256,  kDomainOffset + 5 * 256,  kDomainOffset + 6 * 256,
    kDomainOffset + 7 * 256,  kDomainOffset + 8 * 256,  kDomainOffset + 9 * 256};

// A copy of the slot's text for readers on any thread; the caller holds the
// configuration's lock, so the slot is whole.
void Publish(AppConfiguration_ *configuration, ZelUint32 index)
{
    const ZelUint32 offset = kTextOffsets[index];
    const char *slot = reinterpret_cast<const char *>(configuration->protectedBlock + offset);
    const ZelUint32 room = index == APP_CONFIG_PROTECTED_TEXTS - 1 ? kSlot9Room : SlotSize(offset);
    const size_t length = strnlen(slot, room);
    // An unchanged slot keeps its copy: copies are kept to the end, and
    // every sign-in stores its secrets again.
    const char *current = configuration->protectedTexts[index].load();
    if (current != nullptr && strlen(current) == length && memcmp(current, slot, length) == 0) return;
    configuration->protectedTexts[index].store(
        AppConfigurationKeepSecret_(configuration, slot, static_cast<ZelUint32>(length)));
}

const char *Published(AppConfiguration_ *configuration, ZelUint32 index)
{
    const char *text = configuration->protectedTexts[index].load();
    return text != nullptr ? text : "";
}

ZelBool SetSlot(AppConfiguration_ *configuration, ZelUint32 offset, ZelUint32 size, const char *text,
                const char *caller)
{
    ZelMutexLock(&configuration->lock);
    const size_t length = text ? strnlen(text, size - 1) : 0;
    memset(configuration->protectedBlock + offset, 0, size);
    if (length) memcpy(configuration->protectedBlock + offset, text, length);
    for (ZelUint32 index = 0; index < APP_CONFIG_PROTECTED_TEXTS; ++index)
        if (kTextOffsets[index] == offset) Publish(configuration, index);
    ZelMutexUnlock(&configuration->lock);
    if (SetBinaryField(APP_CONFIG_PROTECTED_SIZE, configuration, configuration->protectedBlock, "Protected Zone",
                       ZEL_TRUE))
        return ZEL_TRUE;
    APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "%s: SetBinaryField() returned error!", caller);
    return ZEL_FALSE;
}

}  // namespace

void AppConfigurationSetKeyConstants(const ZelUint8 first[8], const ZelUint8 second[8])
{
    std::lock_guard<std::mutex> guard(g_cipherMutex);
    memcpy(g_firstConstant, first, 8);
    memcpy(g_secondConstant, second, 8);
    g_haveInputs = false;
}

ZelBool AppConfigurationGetCipherInputsForTest(ZelUint8 key[24], ZelUint8 iv[8])
{
    return CipherInputs(key, iv) ? ZEL_TRUE : ZEL_FALSE;
}

void AppConfigurationResetCipherForTest(void)
{
    std::lock_guard<std::mutex> guard(g_cipherMutex);
    g_haveInputs = false;
}

ZelInt32 CryptBinaryField(ZelUint8 *buffer, ZelUint32 *length, ZelInt32 direction, ZelAllocator *)
{
    std::vector<ZelUint8> output(*length + 32);
    ZelUint8 key[24];
    ZelUint8 iv[8];
    if (!CipherInputs(key, iv)) return 1;
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    const bool ready =
        context && EVP_CipherInit_ex(context.get(), EVP_des_ede3_cbc(), nullptr, key, iv, direction ? 1 : 0) == 1;
    OPENSSL_cleanse(key, sizeof key);
    if (!ready) return 2;
    if (direction) {
        if (*length < 2 * kCheckSize) return 2;
        // The check bytes come from a generator of our own seeded with the
        // wall-clock second, so two stores in one second give the same bytes
        // and the process's own rand() sequence is left alone.
        std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(
            ZelTimeGetCurrentWallClockTime() / 1000000000LL));
        ZelUint8 check[kCheckSize];
        for (ZelUint32 i = 0; i < 8; ++i) {
            const ZelUint32 value = generator() % 32768u;
            check[2 * i] = static_cast<ZelUint8>(value);
            check[2 * i + 1] = static_cast<ZelUint8>(value >> 8);
        }
        memcpy(buffer, check, kCheckSize);
        memcpy(buffer + *length - kCheckSize, check, kCheckSize);
    }
    int produced = 0;
    int finished = 0;
    ZelInt32 code = 0;
    if (EVP_CipherUpdate(context.get(), output.data(), &produced, buffer, static_cast<int>(*length)) != 1)
        code = 2;
    else if (EVP_CipherFinal_ex(context.get(), output.data() + produced, &finished) != 1)
        code = 3;
    if (code == 0) {
        const ZelUint32 total = static_cast<ZelUint32>(produced + finished);
        memcpy(buffer, output.data(), total);
        *length = total;
        if (!direction && (total < kCheckSize || memcmp(buffer, buffer + total - kCheckSize, kCheckSize) != 0))
            code = 4;
    }
    OPENSSL_cleanse(output.data(), output.size());
    return code;
}

ZelBool SetBinaryField(ZelUint32 length, AppConfiguration_ *configuration, const ZelUint8 *block,
                       const char *valueName, ZelBool encipher)
{
    ZelMutexLock(&configuration->lock);
    std::vector<ZelUint8> buffer(length + 32, 0);
    memcpy(buffer.data(), block, length);
    ZelUint32 size = length;
    if (encipher && length) {
        const ZelInt32 code = CryptBinaryField(buffer.data(), &size, 1, configuration->allocator);
        if (code != 0) {
            APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "AppConfigurationSetValueWithLength_() returned error = %i", code);
            size = 0;
        }
    }
    const ZelBool written =
        AppConfigurationSetValueWithLength_(valueName, APP_CONFIG_TYPE_BINARY, buffer.data(), size,
                                            configuration->allocator);
    if (!written) APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "AppConfigurationSetValueWithLength_() returned error!");
    OPENSSL_cleanse(buffer.data(), buffer.size());
    ZelMutexUnlock(&configuration->lock);
    return written;
}

ZelBool QueryOrClearBinaryField(AppConfiguration_ *configuration, ZelUint8 *block, ZelUint32 length,
                                const char *valueName, ZelBool encipher)
{
    ZelMutexLock(&configuration->lock);
    std::vector<ZelUint8> buffer(length + 32, 0);
    ZelUint32 size = length + 32;
    const ZelBool read =
        AppConfigurationQueryValueWithLength_(valueName, APP_CONFIG_TYPE_BINARY, buffer.data(), &size,
                                              configuration->allocator);
    ZelInt32 code = 0;
    if (!read) {
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_WARNING, "AppConfigurationQueryValueWithLength_() returned ZEL_FALSE for %s",
                       valueName);
    } else if (size != 0) {
        if (encipher) code = CryptBinaryField(buffer.data(), &size, 0, configuration->allocator);
        if (code != 0) {
            APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "Cryptography error = %i", code);
        } else if (size > length) {
            APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "Cryptography error - buffer size %i smaller than decrypted %i",
                           static_cast<int>(length), static_cast<int>(size));
            code = 11;
        } else {
            memcpy(block, buffer.data(), size);
            if (length == APP_CONFIG_PROTECTED_SIZE) TerminateSlots(block);
        }
    }
    if (!read || code != 0) {
        // Whatever was there cannot be used: every secret starts empty.
        memset(block, 0, length);
        AppConfigurationSetValueWithLength_(valueName, APP_CONFIG_TYPE_BINARY, buffer.data(), 0,
                                            configuration->allocator);
    }
    OPENSSL_cleanse(buffer.data(), buffer.size());
    ZelMutexUnlock(&configuration->lock);
    return ZEL_TRUE;
}

ZelBool AppConfigurationSetPassword(AppConfiguration_ *c, const char *text)
{
    return SetSlot(c, kPasswordOffset, 256, text, "AppConfigurationSetPassword");
}
ZelBool AppConfigurationSetWebProxyPassword(AppConfiguration_ *c, const char *text)
{
    return SetSlot(c, kWebProxyPasswordOffset, 256, text, "AppConfigurationSetWebProxyPassword");
}
ZelBool AppConfigurationSetAuthToken(AppConfiguration_ *c, const char *text)
{
    return SetSlot(c, kAuthTokenOffset, 256, text, "AppConfigurationSetAuthToken");
}
ZelBool AppConfigurationSetPassphrase(AppConfiguration_ *c, const char *text)
{
    return SetSlot(c, kPassphraseOffset, 1024, text, "AppConfigurationSetPassphrase");
}
ZelBool AppConfigurationSetExternalAccessToken(AppConfiguration_ *c, const char *text)
{
    return SetSlot(c, kExternalAccessTokenOffset, 1024, text, "AppConfigurationSetExternalAccessToken");
}

ZelBool AppConfigurationSetApprovedDomainNamesListAt(AppConfiguration_ *c, const char *text, ZelUint32 index)
{
    if (index > 9) return ZEL_FALSE;
    if (index == 9 && text && strnlen(text, kSlot9Room) >= kSlot9Room) {
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "AppConfigurationSetApprovedDomainNamesListAt: name too long for slot 9");
        return ZEL_FALSE;
    }
    return SetSlot(c, kDomainOffset + index * 256, index == 9 ? kSlot9Room : 256, text,
                   "AppConfigurationSetApprovedDomainNamesListAt");
}

void AppConfigurationPublishProtected_(AppConfiguration_ *c)
{
    for (ZelUint32 index = 0; index < APP_CONFIG_PROTECTED_TEXTS; ++index) Publish(c, index);
}

const char *AppConfigurationGetPassword(AppConfiguration_ *c)
{
    return Published(c, 0);
}
const char *AppConfigurationGetWebProxyPassword(AppConfiguration_ *c)
{
    return Published(c, 1);
}
const char *AppConfigurationGetAuthToken(AppConfiguration_ *c)
{
    return Published(c, 2);
}
const char *AppConfigurationGetPassphrase(AppConfiguration_ *c)
{
    return Published(c, 3);
}
const char *AppConfigurationGetExternalAccessToken(AppConfiguration_ *c)
{
    return Published(c, 4);
}
const char *AppConfigurationGetApprovedDomainNamesListAt(AppConfiguration_ *c, ZelUint32 index)
{
    if (index > 9) return "";
    return Published(c, 5 + index);
}

ZelUint32 AppConfigurationGetNumOfApprovedDomainNames(AppConfiguration_ *c)
{
    for (ZelUint32 i = 0; i < 10; ++i)
        if (Published(c, 5 + i)[0] == 0) return i;
    return 10;
}
