/* srtppeer SUITE protect|unprotect KEYHEX
 * srtppeer SUITE time KEYHEX SIZE COUNT ROUNDS
 *
 * Protects (with an any-outbound template) or unprotects (any-inbound) the
 * packets given on standard input, one a line (KEYHEX "-": the first line
 * holds the key, which then shows in no process list): "P <hex>" for RTP, "C <hex>"
 * for RTCP. Each answer is one line: the resulting packet in hex, or
 * "ERR <status>". KEYHEX is the master key followed by the master salt. One
 * session serves every line, so replay windows and rollover counts carry on
 * from packet to packet as in a call.
 *
 * The timing form protects COUNT RTP packets of SIZE bytes (sequence numbers
 * 0 up) and unprotects them, ROUNDS times on fresh sessions, and prints
 * "protect <ns> unprotect <ns>": the mean time of one packet each way.
 *
 * Suites: AES_CM_128_HMAC_SHA1_80, AES_CM_128_HMAC_SHA1_32,
 * AES_256_CM_HMAC_SHA1_80, AES_256_CM_HMAC_SHA1_32, AES_CM_128_NULL_AUTH,
 * NULL_CIPHER_HMAC_SHA1_80; the same suite on RTP and RTCP. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <srtp2/srtp.h>

static int Hex(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

static int FromHex(const char *text, unsigned char *out, int capacity)
{
    int n = 0;
    while (text[0] != '\0' && text[0] != '\n' && text[0] != '\r')
    {
        int hi = Hex(text[0]), lo = text[1] != '\0' ? Hex(text[1]) : -1;
        if (hi < 0 || lo < 0 || n >= capacity)
            return -1;
        out[n++] = (unsigned char)(hi * 16 + lo);
        text += 2;
    }
    return n;
}

static int SetSuite(srtp_crypto_policy_t *p, const char *suite)
{
    if (strcmp(suite, "AES_CM_128_HMAC_SHA1_80") == 0)
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(p);
    else if (strcmp(suite, "AES_CM_128_HMAC_SHA1_32") == 0)
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(p);
    else if (strcmp(suite, "AES_256_CM_HMAC_SHA1_80") == 0)
        srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(p);
    else if (strcmp(suite, "AES_256_CM_HMAC_SHA1_32") == 0)
        srtp_crypto_policy_set_aes_cm_256_hmac_sha1_32(p);
    else if (strcmp(suite, "AES_CM_128_NULL_AUTH") == 0)
        srtp_crypto_policy_set_aes_cm_128_null_auth(p);
    else if (strcmp(suite, "NULL_CIPHER_HMAC_SHA1_80") == 0)
        srtp_crypto_policy_set_null_cipher_hmac_sha1_80(p);
    else
        return -1;
    return 0;
}

static double NowNs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

static int Time(const char *suite, const unsigned char *key, int size, int count, int rounds)
{
    if (size < 12 || size > 1500 || count < 1 || count > 65536 || rounds < 1)
        return 2;
    int stride = size + SRTP_MAX_TRAILER_LEN;
    unsigned char *packets = malloc((size_t)stride * (size_t)count);
    int *lengths = malloc(sizeof(int) * (size_t)count);
    if (packets == NULL || lengths == NULL)
        return 1;
    double protectNs = 0, unprotectNs = 0;
    for (int round = 0; round < rounds; round++)
    {
        srtp_policy_t out, in;
        memset(&out, 0, sizeof out);
        if (SetSuite(&out.rtp, suite) != 0 || SetSuite(&out.rtcp, suite) != 0)
            return 2;
        out.ssrc.type = ssrc_any_outbound;
        out.key = (unsigned char *)key;
        out.window_size = 1024;
        out.allow_repeat_tx = 1;
        in = out;
        in.ssrc.type = ssrc_any_inbound;
        in.allow_repeat_tx = 0;
        srtp_t tx, rx;
        if (srtp_create(&tx, &out) != srtp_err_status_ok || srtp_create(&rx, &in) != srtp_err_status_ok)
            return 1;
        double start = NowNs();
        for (int i = 0; i < count; i++)
        {
            unsigned char *p = packets + (size_t)i * (size_t)stride;
            memset(p, 0xA5, (size_t)size);
            p[0] = 0x80;
            p[1] = 0x00;
            p[2] = (unsigned char)(i >> 8);
            p[3] = (unsigned char)i;
            p[8] = 0x12;
            p[9] = 0x34;
            p[10] = 0x56;
            p[11] = 0x78;
            lengths[i] = size;
            if (srtp_protect(tx, p, &lengths[i]) != srtp_err_status_ok)
                return 1;
        }
        double middle = NowNs();
        for (int i = 0; i < count; i++)
            if (srtp_unprotect(rx, packets + (size_t)i * (size_t)stride, &lengths[i]) != srtp_err_status_ok)
                return 1;
        double end = NowNs();
        protectNs += middle - start;
        unprotectNs += end - middle;
        srtp_dealloc(tx);
        srtp_dealloc(rx);
    }
    printf("protect %.1f unprotect %.1f\n", protectNs / ((double)count * rounds),
           unprotectNs / ((double)count * rounds));
    free(packets);
    free(lengths);
    return 0;
}

int main(int argc, char **argv)
{
    static unsigned char key[64];
    static char line[2 * 70000 + 16];
    static unsigned char packet[70000 + 64];
    if (argc == 7 && strcmp(argv[2], "time") == 0)
    {
        if (FromHex(argv[3], key, sizeof key) < 30 || srtp_init() != srtp_err_status_ok)
            return 2;
        int status = Time(argv[1], key, atoi(argv[4]), atoi(argv[5]), atoi(argv[6]));
        srtp_shutdown();
        return status;
    }
    if (argc != 4)
    {
        fprintf(stderr, "usage: srtppeer SUITE protect|unprotect KEYHEX | SUITE time KEYHEX SIZE COUNT ROUNDS\n");
        return 2;
    }
    int protect = strcmp(argv[2], "protect") == 0;
    if (!protect && strcmp(argv[2], "unprotect") != 0)
        return 2;
    const char *keyText = argv[3];
    if (strcmp(keyText, "-") == 0)
    {
        if (fgets(line, sizeof line, stdin) == NULL)
            return 2;
        keyText = line;
    }
    if (FromHex(keyText, key, sizeof key) < 30)
        return 2;
    if (srtp_init() != srtp_err_status_ok)
        return 1;
    srtp_policy_t policy;
    memset(&policy, 0, sizeof policy);
    if (SetSuite(&policy.rtp, argv[1]) != 0 || SetSuite(&policy.rtcp, argv[1]) != 0)
        return 2;
    policy.ssrc.type = protect ? ssrc_any_outbound : ssrc_any_inbound;
    policy.key = key;
    policy.window_size = 1024;
    policy.allow_repeat_tx = protect;
    srtp_t session;
    if (srtp_create(&session, &policy) != srtp_err_status_ok)
        return 1;
    while (fgets(line, sizeof line, stdin) != NULL)
    {
        if ((line[0] != 'P' && line[0] != 'C') || line[1] != ' ')
            return 2;
        int length = FromHex(line + 2, packet, 70000);
        if (length < 0)
            return 2;
        srtp_err_status_t status;
        if (line[0] == 'P')
            status = protect ? srtp_protect(session, packet, &length) : srtp_unprotect(session, packet, &length);
        else
            status = protect ? srtp_protect_rtcp(session, packet, &length)
                             : srtp_unprotect_rtcp(session, packet, &length);
        if (status != srtp_err_status_ok)
            printf("ERR %d\n", (int)status);
        else
        {
            for (int i = 0; i < length; i++)
                printf("%02x", packet[i]);
            printf("\n");
        }
        fflush(stdout);
    }
    srtp_dealloc(session);
    srtp_shutdown();
    return 0;
}
