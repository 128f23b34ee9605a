// The OpenGL API the video code draws with: Mesa's own headers, with the
// prototypes of the OpenGL 1.2 to 2.0 functions kept out, so that those are
// reached only through entry points loaded at run time, as the drawing code
// does on every system.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>
