// Every operation kind of the drawing board, and the one call that puts
// their creators in a factory's table.
#pragma once

#include "BackgroundOperation.h"
#include "FishEyeOperation.h"
#include "PictureOperation.h"
#include "SprayOperation.h"
#include "StrokeOperations.h"
#include "TextOperation.h"
#include "VectorOperation.h"

namespace Operations {

// Pen 4097, line 4098, eraser 4101, vector shape 4102, fish-eye 4103, text
// 4104, spray 4105, rectangle 4106, ellipse 4107, arrow 4108 and the
// background 20481 (its creator's first parameter is the mode, 0 or 1) and
// the picture 37137.
inline void RegisterDrawingOperations(deskpane::CInteractLayerFactory& factory) {
  RegisterStrokeOperations(factory);
  RegisterBackgroundOperations(factory);
  RegisterFishEyeOperation(factory);
  RegisterSprayOperation(factory);
  RegisterVectorOperation(factory);
  RegisterTextOperation(factory);
  RegisterPictureOperation(factory);
}

}  // namespace Operations
