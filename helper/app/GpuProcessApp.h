// GpuProcessApp: the application object of the GPU process. It adds nothing
// to HelperApp: the GPU process registers the same schemes and has no
// render-process handler.
#pragma once

#include "HelperApp.h"

class GpuProcessApp : public HelperApp {
 public:
  GpuProcessApp() = default;
};
