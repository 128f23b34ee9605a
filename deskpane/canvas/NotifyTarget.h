// The host's notify target: the drawing board gives the canvas window an
// object to tell about undo, redo and clear availability and a few pointer
// events. The window never owns it.
#pragma once

#include <cstdint>

namespace deskpane {

// The codes the canvas window and its layers send.
enum NotifyCode : int32_t {
  kNotifyUndoOn = 8193,
  kNotifyUndoOff = 8194,
  kNotifyRedoOn = 8195,
  kNotifyRedoOff = 8196,
  kNotifyClearOff = 8197,
  kNotifyClearOn = 8198,
  kNotifyPictureTooLarge = 8200,  // parameter 0
  kNotifyDoubleClick = 8208,
  kNotifyRightButtonUp = 8209,    // parameter: the point (x low, y high 16 bits)
  kNotifyOperationEnded = 8211,
};

class CBaseNotifyTarget {
 public:
  virtual ~CBaseNotifyTarget() = default;
  virtual bool Notify(int32_t code, intptr_t parameter) = 0;
  // The name the canvas window's callers use.
  bool OnNotify(int32_t code, intptr_t parameter) { return Notify(code, parameter); }
};

// How the drawing board's target answers each code: the toolbar command it
// enables or disables. Codes not listed are accepted and ignored.
struct NotifyCommandRow {
  int32_t code;
  const char* command;
  bool enable;
};
inline constexpr NotifyCommandRow kNotifyCommands[] = {
    {kNotifyUndoOn, "ID_TL_UNDO", true},   {kNotifyUndoOff, "ID_TL_UNDO", false},
    {kNotifyRedoOn, "ID_TL_REDO", true},   {kNotifyRedoOff, "ID_TL_REDO", false},
    {kNotifyClearOn, "ID_TL_CLEAR", true}, {kNotifyClearOff, "ID_TL_CLEAR", false},
};

}  // namespace deskpane
