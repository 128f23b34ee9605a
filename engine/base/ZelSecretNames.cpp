/*
 * Matches an element name against a fixed table by exact, case-sensitive comparison, after cutting
 * off a namespace prefix. The table's count is derived from the array, so a new entry needs no
 * second change.
 */
#include "ZelSecretNames.h"

#include <string.h>

const char *const ZelSecretElementNames[] = {"authinfo", "auth",      "password",         "pw",
                                             "key",      "k",         "salt",             "Challenge",
                                             "ChallengeResponse",
                                             // The portal's PINs, keys and sign-in tokens.
                                             "pin", "PIN", "moderatorPIN", "pak", "pak2", "authToken", "roomKey",
                                             "roomPIN", "webCastPIN", "SAK", "BrowserAccessKey",
                                             // Addresses that carry a sign-in token.
                                             "moderatorURL", "changePasswordHtmlUrlWithToken"};
const ZelUint32 ZelSecretElementNameCount = sizeof ZelSecretElementNames / sizeof ZelSecretElementNames[0];

ZelBool ZelIsSecretElementName(const char *name, ZelUint32 length)
{
    // Scans from the end, so the last colon decides: "a:b:pin" leaves "pin" with length 3.
    for (ZelUint32 i = length; i > 0; i--)
        if (name[i - 1] == ':')
        {
            name += i;
            length -= i;
            break;
        }
    for (ZelUint32 i = 0; i < ZelSecretElementNameCount; i++)
    {
        const char *s = ZelSecretElementNames[i];
        // Lengths are compared first, so memcmp stays inside both texts and "pins" does not match
        // "pin"; name needs no terminator.
        if (strlen(s) == length && memcmp(s, name, length) == 0)
            return ZEL_TRUE;
    }
    return ZEL_FALSE;
}
