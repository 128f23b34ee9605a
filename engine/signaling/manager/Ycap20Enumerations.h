// The application-control protocol's enumerations that the client's own
// numbering is translated from and to: each value is the position of its
// XML word in the schema's list, from 0. The word tables are null-terminated
// in that order, the form the XML binding's facets take, so that the binding
// reads and writes the same words these constants stand for.
#ifndef YCAP20_ENUMERATIONS_H
#define YCAP20_ENUMERATIONS_H

#include "ZelTypes.h"

// The "MediaSource" of a "MediaChannel".
typedef ZelInt32 YCAP20MediaSourceType;
enum
{
    YCAP20MediaSourceType_None = 0,
    YCAP20MediaSourceType_Local = 1,
    YCAP20MediaSourceType_Remote = 2,
};
extern const char *const YCAP20MediaSourceTypeNames[];

// The "MediaType" of a "MediaChannel".
typedef ZelInt32 YCAP20MediaType;
enum
{
    YCAP20MediaType_Video = 0,
    YCAP20MediaType_Audio = 1,
    YCAP20MediaType_None = 2,
    YCAP20MediaType_Recording = 3,
    YCAP20MediaType_Application = 4,
    YCAP20MediaType_Speaker = 5,
};
extern const char *const YCAP20MediaTypeNames[];

// The "CameraContol" (sic, as the XML spells it) of a "CameraCommand".
typedef ZelInt32 YCAP20CameraControlType;
enum
{
    YCAP20CameraControlType_None = 0,
    YCAP20CameraControlType_TiltDown = 1,
    YCAP20CameraControlType_ZoomIn = 2,
    YCAP20CameraControlType_ViscaCommand = 3,
    YCAP20CameraControlType_ZoomOut = 4,
    YCAP20CameraControlType_TiltUp = 5,
    YCAP20CameraControlType_PanLeft = 6,
    YCAP20CameraControlType_PanRight = 7,
};
extern const char *const YCAP20CameraControlTypeNames[];

#endif  // YCAP20_ENUMERATIONS_H
