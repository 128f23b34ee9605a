// The client library's module start-up: the engine layers the media session
// stands on and the library's own log categories. Reference-counted; the
// engine starts and stops modules from one thread.
#ifndef ZEL_CLIENT_H
#define ZEL_CLIENT_H

#include "ZelTypes.h"

// False, with nothing left started, when a layer cannot be started.
ZelBool ZelClientInitialize(void);
void ZelClientUninitialize(void);

#endif  // ZEL_CLIENT_H
