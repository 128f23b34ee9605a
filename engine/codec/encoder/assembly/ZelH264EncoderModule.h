// The encoder module: its reference-counted start (utilities, log, OS layer,
// video, codec common, then its own step: the log categories and the
// averaging kernel), its log categories and the settings dump an encoder
// writes after a picture once its settings changed.
#ifndef ZEL_H264_ENCODER_MODULE_H
#define ZEL_H264_ENCODER_MODULE_H

#include <string>
#include <vector>

#include "ZelTypes.h"

typedef struct ZelH264Encoder ZelH264Encoder;

// True when every step ran (or the module was already up); a failing step
// undoes the earlier ones and leaves the count at 0.
ZelBool ZelH264EncoderInitialize(void);
void ZelH264EncoderUninitialize(void);
// The module's own step: registers the four categories not registered yet
// and installs the averaging kernel for the processor. Always true.
ZelBool ZelH264EncoderLogInitialize(void);

// Category handles; -1 until the module's step ran (the statistics
// category, shared with the rate control, registers itself when first
// asked).
ZelInt32 ZelH264EncoderSettingsLogCategory(void);
ZelInt32 ZelH264EncoderS0RateControlLogCategory(void);
ZelInt32 ZelH264EncoderAppSharingLogCategory(void);

// The settings dump's lines, in order (a line the format ends with a line
// break keeps it).
std::vector<std::string> ZelH264EncoderSettingsLines(const ZelH264Encoder *encoder);
// Logs them at INFO in "ZelH264EncoderSettings".
void ZelH264EncoderOutputSettings_(const ZelH264Encoder *encoder);

#endif  // ZEL_H264_ENCODER_MODULE_H
