// The ring-buffer instances of the base runtime.
#include "ZelRingBufferImpl.h"

ZEL_RING_BUFFER_DEFINE(ZelVoidPtr)
