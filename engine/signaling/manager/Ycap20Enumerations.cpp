#include "Ycap20Enumerations.h"

const char *const YCAP20MediaSourceTypeNames[] = {"None", "Local", "Remote", nullptr};
const char *const YCAP20MediaTypeNames[] = {"Video", "Audio", "None", "Recording", "Application", "Speaker",
                                            nullptr};
const char *const YCAP20CameraControlTypeNames[] = {"None",   "TiltDown", "ZoomIn",  "ViscaCommand",
                                                    "ZoomOut", "TiltUp",  "PanLeft", "PanRight",
                                                    nullptr};
