// Which destinations bypass the web proxy: the host comparison of one
// exception entry and the walk over an exception list, with the system
// list's own entry rules ("*" wildcards, "<local>" for host names without a
// dot).
#ifndef APP_LOGIC_WEB_PROXY_H
#define APP_LOGIC_WEB_PROXY_H

#include "ZelTypes.h"

// The longest list text looked at, and the longest host part compared.
#define APP_WEB_PROXY_EXCEPTIONS_MAX 2047u
#define APP_WEB_PROXY_HOST_MAX 256u

// True when entry names address's host: schemes ("http://", "https://", any
// case) and paths dropped, letters compared without case, "*" matching any
// run of characters, "<local>" matching a host without a dot.
ZelBool LogicIsSameWebHost(const char *address, const char *entry);
// True when destination matches an entry of the ";"-separated list (logged
// at INFO); the first 2047 characters of the list, up to a line end, count.
ZelBool LogicIsDestinationInExceptionList(const char *destination, const char *list);

#endif  // APP_LOGIC_WEB_PROXY_H
