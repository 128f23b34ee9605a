// For fuzz targets that draw with the software GL driver and never look at
// the pixels: the scene's layout and picking work from its nodes, and the
// swap reads each frame back into the window's image whatever it holds.
// Small frames gain nothing from the rasteriser's worker threads (handing a
// frame to them and waiting costs more than drawing it on the calling
// thread), and filling the pixels in is time spent in the driver, which is
// built without coverage or sanitizers; the driver still takes every draw,
// bins it and hands the frame to the read-back. Call before the first
// display is opened; a variable already set in the environment wins.
#pragma once

#include <stdlib.h>

inline void FuzzDrawUnfilledFrames()
{
    setenv("LP_NUM_THREADS", "0", 0);
    setenv("LP_NO_RAST", "1", 0);
}
