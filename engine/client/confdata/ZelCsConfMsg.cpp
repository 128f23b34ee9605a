// The conference message operations and module.
#include "ZelCsConfMsg.h"

#include "ZelAllocator.h"
#include "ZelCsConfData.h"
#include "ZelCsUtils.h"
#include "ZelInitTable.h"
#include "ZelLog.h"
#include "ZelOs.h"
#include "ZelUtils.h"
#include "ZelXmlParser.h"
#include "ZelXsdParser.h"

namespace
{

// Holds the invalid category until the first successful table start in ZelCsConfMsgInitialize
// registers the real one; CONF_MSG_ERROR reads it at each call.
ZelInt32 s_msgCategory = ZEL_LOG_CATEGORY_INVALID;
// Passed by address to the init-table helpers, which keep the count. The code here only reads it:
// 1 after a start means this call was the first, and 1 before a stop means this call is the last.
ZelInt32 s_msgRefCount = 0;
// Constructed by the first Initialize and destructed by the last Uninitialize, so its contents may
// be read only between the two.
ZelString s_msgVersion;
// Set only once both the construction and the parse of s_msgVersion have succeeded. It keeps
// Uninitialize from destructing a string that is not there.
bool s_msgVersionBuilt = false;
// The parts of the module's own version in the order major, minor, third, fourth. They are zero
// until the first Initialize parses them and are not cleared by Uninitialize.
ZelUint32 s_msgNumbers[4];

// Each row pairs a module's start with its matching stop. The same table goes to the starting and
// the stopping helper, so a module added here is covered on both sides, including the failure
// paths of Initialize.
const ZelInitTablePair kMsgModuleTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelXmlParserInitialize, ZelXmlParserUninitialize},
    {ZelXsdParserInitialize, ZelXsdParserUninitialize},
    {ZelCsUtilsInitialize, ZelCsUtilsUninitialize},
};
// Derived from the array, so adding or removing a row needs no second edit.
const ZelUint32 kMsgModuleTableSize = sizeof kMsgModuleTable / sizeof kMsgModuleTable[0];

#define CONF_MSG_ERROR(...) ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, s_msgCategory, __VA_ARGS__)

// Wraps a built alternative into the message; the temporaries are the
// caller's to destruct.
ZelCsConfMsg *Finish(ZelCsConfMsg *message, ZelUint32 number, ZelCsConfMsgParserMsg *choice)
{
    // Stamps the module's version and the caller's number on the message. A null from here travels
    // back through the builder, which still destructs its temporaries before returning it.
    return ZelCsConfMsgParserMessageConstruct(message, ZEL_CS_CONF_MSG_VERSION, number, choice,
                                              ZelAllocatorGetMalloc());
}

// Shared path of the camera commands other than Start. The value comes by pointer so that null can
// mean "write no Val", because 0 is a valid source or preset number and could not serve as that
// mark.
ZelCsConfMsg *BuildCamera(ZelCsConfMsg *message, ZelUint32 number, const ZelString *cameraId,
                          ZelCsConfMsgParserCameraCommandType command, const ZelUint32 *val)
{
    if (message == NULL || cameraId == NULL)
        return NULL;
    ZelAllocator *allocator = ZelAllocatorGetMalloc();
    ZelCsConfMsgParserCameraMsgType camera;
    // On failure there is nothing built to destruct yet, so the plain return is enough. From here
    // on, every path has to reach the destruct at the end.
    if (ZelCsConfMsgParserCameraMsgTypeConstructWithString_(&camera, cameraId, command, allocator) == NULL)
        return NULL;
    // Continue and Stop arrive with null and leave Val absent; the numbered commands always pass a
    // value, even when it is 0.
    if (val != NULL)
        ZelCsConfMsgParserCameraMsgTypeSetVal(&camera, *val);
    ZelCsConfMsgParserMsg choice;
    // Stays null unless both wrapping steps succeed, so one return at the end serves success and
    // failure alike.
    ZelCsConfMsg *built = NULL;
    if (ZelCsConfMsgParserMsgConstructCamera(&choice, &camera, allocator) != NULL)
    {
        built = Finish(message, number, &choice);
        // The choice is destructed whether or not Finish succeeded, but only inside this branch,
        // since a choice that failed to construct must not be destructed.
        ZelCsConfMsgParserMsgDestruct(&choice);
    }
    ZelCsConfMsgParserCameraMsgTypeDestruct(&camera);
    return built;
}

// Adds the range rule to BuildCamera for the four commands that carry a number. With the limit at
// 15, 0 and 15 pass and 16 gives null before anything is constructed. The refusal is not logged.
ZelCsConfMsg *BuildNumbered(ZelCsConfMsg *message, ZelUint32 number, const ZelString *cameraId,
                            ZelCsConfMsgParserCameraCommandType command, ZelUint32 value)
{
    if (value > ZEL_CS_CONF_MSG_MAX_NUMBER)
        return NULL;
    // The address of the parameter is enough here, because BuildCamera reads the value before it
    // returns.
    return BuildCamera(message, number, cameraId, command, &value);
}

// Folds the null-message check and the lookup of the camera alternative into one result, so the
// camera readers have a single null to test.
const ZelCsConfMsgParserCameraMsgType *Camera(const ZelCsConfMsg *message)
{
    return message != NULL ? ZelCsConfMsgParserMsgGetCamera(&message->Msg) : NULL;
}

// Narrows Camera to one command. A StorePreset message read as ActivatePreset therefore gives
// null, although both keep their number in the same Val field.
const ZelCsConfMsgParserCameraMsgType *CameraWith(const ZelCsConfMsg *message,
                                                  ZelCsConfMsgParserCameraCommandType command)
{
    const ZelCsConfMsgParserCameraMsgType *camera = Camera(message);
    return camera != NULL && camera->Command == command ? camera : NULL;
}

// Reader counterpart of BuildNumbered. A wrong command or a null argument fails silently, while a
// bad value in the right command is logged with the caller's text. The out value is written only
// on success.
ZelBool GetNumbered(const ZelCsConfMsg *message, ZelCsConfMsgParserCameraCommandType command, ZelUint32 *value,
                    const char *failure)
{
    const ZelCsConfMsgParserCameraMsgType *camera = CameraWith(message, command);
    if (camera == NULL || value == NULL)
        return ZEL_FALSE;
    const ZelUint32 *val = ZelCsConfMsgParserCameraMsgTypeGetVal(camera);
    // The range is tested again on reading because a message parsed from XML did not pass through
    // BuildNumbered. A missing Val and a Val of 16 both fail here; a Val of 0 is accepted.
    if (val == NULL || *val > ZEL_CS_CONF_MSG_MAX_NUMBER)
    {
        // The text is passed as an argument to a fixed format, so a percent sign in it would not
        // be read as a conversion.
        CONF_MSG_ERROR("%s", failure);
        return ZEL_FALSE;
    }
    *value = *val;
    return ZEL_TRUE;
}

}  // namespace

// Starts the modules in the table, then on the first start also registers the log category and
// prepares the version state. Each call that returns true needs one Uninitialize; a call that
// returns false has given its count back and needs none.
ZelBool ZelCsConfMsgInitialize(void)
{
    if (!ZelInitTableInitializeRefCounted(kMsgModuleTable, kMsgModuleTableSize, &s_msgRefCount))
        return ZEL_FALSE;
    // A later start only adds to the count. Going on would construct s_msgVersion over a live
    // string.
    if (s_msgRefCount != 1)
        return ZEL_TRUE;
    // Comes after the table start and before the version work, so the category is registered only
    // on a first start.
    s_msgCategory = ZelLogRegisterCategory("ZelCsConfMsg", "Conference Message");
    if (ZelStringConstructCStr(&s_msgVersion, ZEL_CS_CONF_MSG_VERSION, ZelAllocatorGetMalloc()) == NULL)
    {
        // Undoes the table start made above, so the count returns to 0 and a later Initialize runs
        // the whole first-start path again.
        ZelInitTableUninitializeRefCounted(kMsgModuleTable, kMsgModuleTableSize, &s_msgRefCount);
        return ZEL_FALSE;
    }
    // Parses the module's own version once, so the compatibility check can compare plain numbers.
    // For "1.0.2" the first two are 1 and 0.
    if (!ZelCsConfMsgVersionParse(ZelStringCStr(&s_msgVersion), &s_msgNumbers[0], &s_msgNumbers[1],
                                  &s_msgNumbers[2], &s_msgNumbers[3]))
    {
        // The flag is not set yet, so Uninitialize would not destruct this string; it has to be
        // done here, while the modules are still started.
        ZelStringDestruct(&s_msgVersion);
        ZelInitTableUninitializeRefCounted(kMsgModuleTable, kMsgModuleTableSize, &s_msgRefCount);
        return ZEL_FALSE;
    }
    s_msgVersionBuilt = true;
    return ZEL_TRUE;
}

void ZelCsConfMsgUninitialize(void)
{
    // An Uninitialize without a matching start does nothing and cannot drive the count below zero.
    if (s_msgRefCount <= 0)
        return;
    // The count is tested before the helper lowers it, so 1 means this is the last stop. The
    // string goes first, while the modules in the table are still started.
    if (s_msgRefCount == 1 && s_msgVersionBuilt)
    {
        ZelStringDestruct(&s_msgVersion);
        s_msgVersionBuilt = false;
    }
    ZelInitTableUninitializeRefCounted(kMsgModuleTable, kMsgModuleTableSize, &s_msgRefCount);
}

// Gives the literal itself, so unlike the ZelString form below it does not depend on the module
// being started.
const char *ZelCsConfMsgGetVersion(void) { return ZEL_CS_CONF_MSG_VERSION; }

// The address stays the same for the whole process, but the string behind it exists only while the
// module is started. The caller must not destruct it.
const ZelString *ZelCsConfMsgGetModuleVersionString(void) { return &s_msgVersion; }

// Any out may be null when the caller does not want that part. Before the first Initialize the
// parts read as 0.
void ZelCsConfMsgGetVersionNumbers(ZelUint32 *major, ZelUint32 *minor, ZelUint32 *third, ZelUint32 *fourth)
{
    // Lists the outs in the order of s_msgNumbers, so one index serves both arrays.
    ZelUint32 *outs[] = {major, minor, third, fourth};
    for (int i = 0; i < 4; ++i)
        if (outs[i] != NULL)
            *outs[i] = s_msgNumbers[i];
}

ZelBool ZelCsConfMsgVersionParse(const char *text, ZelUint32 *major, ZelUint32 *minor, ZelUint32 *third,
                                 ZelUint32 *fourth)
{
    return ZelCsConfDataVersionParse(text, major, minor, third, fourth);
}

// Only major and minor decide. With the module at 1.0, a text that parses as 1.0.7 is compatible
// and one that parses as 1.1.0 is not. The comparison uses the parsed module numbers, so the
// module must be started first.
ZelBool ZelCsConfMsgVersionIsCompatible(const char *text)
{
    ZelUint32 major;
    ZelUint32 minor;
    // The order of the tests matters: major and minor have no value until the parse succeeds, and
    // the short circuit keeps them from being read if it fails.
    return ZelCsConfMsgVersionParse(text, &major, &minor, NULL, NULL) && major == s_msgNumbers[0] &&
           minor == s_msgNumbers[1];
}

// Unlike the builders, this takes no storage from the caller but returns a new message from the
// parser, so the two kinds must be ended differently.
ZelCsConfMsg *ZelCsConfMsgConstructFromXml(const char *text, ZelUint32 length)
{
    if (text == NULL || length == 0)
        return NULL;
    return ZelCsConfMsgParserMessageCreateFromXml(text, length, ZelAllocatorGetMalloc());
}

// Takes raw storage in s and constructs the string itself, so passing an already constructed
// string would lose its contents. After a null return s holds nothing and must not be destructed.
ZelString *ZelCsConfMsgEncodeToXml(ZelString *s, const ZelCsConfMsg *message)
{
    if (s == NULL || message == NULL)
        return NULL;
    if (ZelStringConstructDefault(s, ZelAllocatorGetMalloc()) == NULL)
    {
        CONF_MSG_ERROR("ConfMsgMessageEncodeToXml failed - StringConstructDefault failed.");
        return NULL;
    }
    if (!ZelCsConfMsgParserMessageEncodeRoot(message, ZEL_TRUE, ZEL_FALSE, s))
    {
        // The encoder may have failed after the string was constructed, so it is released here to
        // keep the rule that a null return leaves nothing for the caller.
        ZelStringDestruct(s);
        CONF_MSG_ERROR("ConfMsgMessageEncodeToXml failed - ConfMsgParserMessageEncodeRoot failed.");
        return NULL;
    }
    return s;
}

// Points at the version the message itself carries, which for a parsed message may differ from the
// module's. ZelCsConfMsgVersionIsCompatible is the check for that.
const ZelString *ZelCsConfMsgGetVersionString(const ZelCsConfMsg *message)
{
    return message != NULL ? &message->Version : NULL;
}

// A null message reads as 0, which cannot be told from a message built with number 0.
ZelUint32 ZelCsConfMsgGetMessageId(const ZelCsConfMsg *message) { return message != NULL ? message->MessageId : 0; }

ZelUint32 ZelCsConfMsgGetMessageType(const ZelCsConfMsg *message)
{
    return message != NULL ? ZelCsConfMsgParserMsgGetType(&message->Msg) : 0;
}

const char *ZelCsConfMsgTypeToString(ZelUint32 type)
{
    // The position in the array is the type number, so the order must follow the numbering of the
    // alternatives. Type 3 gives "Text"; 0 and 7 both give "Unknown".
    static const char *const kNames[] = {"Unknown", "Camera", "Visca", "Text", "BlockMedia", "MediaOff", "Other"};
    return type >= 1 && type <= 6 ? kNames[type] : "Unknown";
}

// Built apart from BuildCamera because Start carries up to four directions and a timeout in place
// of Val. Null is the mark for a direction that is not wanted.
ZelCsConfMsg *ZelCsConfMsgConstructCameraStart(ZelCsConfMsg *message, ZelUint32 number, const ZelString *cameraId,
                                               const ZelCsConfMsgParserCameraPanType *pan,
                                               const ZelCsConfMsgParserCameraTiltType *tilt,
                                               const ZelCsConfMsgParserCameraZoomType *zoom,
                                               const ZelCsConfMsgParserCameraFocusType *focus, ZelUint32 timeout)
{
    // These refusals are silent. The upper limit is tested here, before 0 is replaced, so 800
    // passes and 801 is refused.
    if (message == NULL || cameraId == NULL || timeout > ZEL_CS_CONF_MSG_MAX_TIMEOUT)
        return NULL;
    // A Start without any direction would be turned down by ZelCsConfMsgGetCameraStart on the
    // receiving side, so it is refused before anything is constructed.
    if (pan == NULL && tilt == NULL && zoom == NULL && focus == NULL)
    {
        CONF_MSG_ERROR("ConfMsgConstructCameraStart failed - No parameters set.");
        return NULL;
    }
    ZelAllocator *allocator = ZelAllocatorGetMalloc();
    ZelCsConfMsgParserCameraMsgType camera;
    if (ZelCsConfMsgParserCameraMsgTypeConstructWithString_(&camera, cameraId, ZELCSCONFMSGPARSERCAMERACOMMANDTYPE_Start,
                                                            allocator) == NULL)
        return NULL;
    // Only the directions given are written. A Start with just a pan leaves the other three
    // absent, and the reader hands them back as null.
    if (pan != NULL)
        ZelCsConfMsgParserCameraMsgTypeSetPan(&camera, *pan);
    if (tilt != NULL)
        ZelCsConfMsgParserCameraMsgTypeSetTilt(&camera, *tilt);
    if (zoom != NULL)
        ZelCsConfMsgParserCameraMsgTypeSetZoom(&camera, *zoom);
    if (focus != NULL)
        ZelCsConfMsgParserCameraMsgTypeSetFocus(&camera, *focus);
    // The timeout is written in every Start, because the reader treats a missing one or a 0 as an
    // error. A timeout of 0 goes out as 800 and one of 250 stays 250.
    ZelCsConfMsgParserCameraMsgTypeSetTimeout(&camera, timeout == 0 ? ZEL_CS_CONF_MSG_MAX_TIMEOUT : timeout);
    ZelCsConfMsgParserMsg choice;
    ZelCsConfMsg *built = NULL;
    if (ZelCsConfMsgParserMsgConstructCamera(&choice, &camera, allocator) != NULL)
    {
        built = Finish(message, number, &choice);
        ZelCsConfMsgParserMsgDestruct(&choice);
    }
    // Runs whether or not the wrapping succeeded, because the camera was constructed either way.
    // The finished message does not rely on it.
    ZelCsConfMsgParserCameraMsgTypeDestruct(&camera);
    return built;
}

ZelCsConfMsg *ZelCsConfMsgConstructCameraContinue(ZelCsConfMsg *message, ZelUint32 number, const ZelString *cameraId)
{
    // The null value leaves Val out, as this command has no number to carry.
    return BuildCamera(message, number, cameraId, ZELCSCONFMSGPARSERCAMERACOMMANDTYPE_Continue, NULL);
}

ZelCsConfMsg *ZelCsConfMsgConstructCameraStop(ZelCsConfMsg *message, ZelUint32 number, const ZelString *cameraId)
{
    return BuildCamera(message, number, cameraId, ZELCSCONFMSGPARSERCAMERACOMMANDTYPE_Stop, NULL);
}

ZelCsConfMsg *ZelCsConfMsgConstructCameraSelectSource(ZelCsConfMsg *message, ZelUint32 number,
                                                      const ZelString *cameraId, ZelUint32 source)
{
    // The command constant must match the one ZelCsConfMsgGetCameraSelectSource asks for, as the
    // reader finds the number by command.
    return BuildNumbered(message, number, cameraId, ZELCSCONFMSGPARSERCAMERACOMMANDTYPE_SelectSource, source);
}

ZelCsConfMsg *ZelCsConfMsgConstructCameraSourceSwitched(ZelCsConfMsg *message, ZelUint32 number,
                                                        const ZelString *cameraId, ZelUint32 source)
{
    return BuildNumbered(message, number, cameraId, ZELCSCONFMSGPARSERCAMERACOMMANDTYPE_SourceSwitched, source);
}

ZelCsConfMsg *ZelCsConfMsgConstructCameraStorePreset(ZelCsConfMsg *message, ZelUint32 number,
                                                     const ZelString *cameraId, ZelUint32 preset)
{
    return BuildNumbered(message, number, cameraId, ZELCSCONFMSGPARSERCAMERACOMMANDTYPE_StorePreset, preset);
}

ZelCsConfMsg *ZelCsConfMsgConstructCameraActivatePreset(ZelCsConfMsg *message, ZelUint32 number,
                                                        const ZelString *cameraId, ZelUint32 preset)
{
    return BuildNumbered(message, number, cameraId, ZELCSCONFMSGPARSERCAMERACOMMANDTYPE_ActivatePreset, preset);
}

// Follows the same steps as the camera builders, with the type and bytes in place of a command.
// The bytes are not looked at here, so their content is up to the caller.
ZelCsConfMsg *ZelCsConfMsgConstructVisca(ZelCsConfMsg *message, ZelUint32 number, const ZelString *cameraId,
                                         ZelCsConfMsgParserViscaType type, const ZelDataBuffer *bytes)
{
    if (message == NULL || cameraId == NULL || bytes == NULL)
        return NULL;
    ZelAllocator *allocator = ZelAllocatorGetMalloc();
    ZelCsConfMsgParserViscaMsgType visca;
    if (ZelCsConfMsgParserViscaMsgTypeConstructWithString_(&visca, cameraId, type, bytes, allocator) == NULL)
        return NULL;
    ZelCsConfMsgParserMsg choice;
    ZelCsConfMsg *built = NULL;
    if (ZelCsConfMsgParserMsgConstructVisca(&choice, &visca, allocator) != NULL)
    {
        built = Finish(message, number, &choice);
        ZelCsConfMsgParserMsgDestruct(&choice);
    }
    // Ends only the local value. The caller still has to end its own buffer as usual.
    ZelCsConfMsgParserViscaMsgTypeDestruct(&visca);
    return built;
}

ZelCsConfMsg *ZelCsConfMsgConstructText(ZelCsConfMsg *message, ZelUint32 number, const ZelString *text,
                                        ZelUint8 broadcast)
{
    if (message == NULL || text == NULL)
        return NULL;
    ZelAllocator *allocator = ZelAllocatorGetMalloc();
    ZelCsConfMsgParserTextMsgType textMsg;
    if (ZelCsConfMsgParserTextMsgTypeConstructWithString_(&textMsg, text, allocator) == NULL)
        return NULL;
    // Exactly 1 writes the attribute; 0 and any other value, such as 2, leave it out, and
    // ZelCsConfMsgGetText then reports 0.
    if (broadcast == 1)
        ZelCsConfMsgParserTextMsgTypeSetBroadcast(&textMsg, 1);
    ZelCsConfMsgParserMsg choice;
    ZelCsConfMsg *built = NULL;
    if (ZelCsConfMsgParserMsgConstructTextMsg(&choice, &textMsg, allocator) != NULL)
    {
        built = Finish(message, number, &choice);
        ZelCsConfMsgParserMsgDestruct(&choice);
    }
    ZelCsConfMsgParserTextMsgTypeDestruct(&textMsg);
    return built;
}

// The block value is passed on as given, while broadcast is optional and follows the same rule as
// in the text builder.
ZelCsConfMsg *ZelCsConfMsgConstructBlockMedia(ZelCsConfMsg *message, ZelUint32 number,
                                              ZelCsConfMsgParserStreamType stream, ZelUint8 block, ZelUint8 broadcast)
{
    if (message == NULL)
        return NULL;
    ZelAllocator *allocator = ZelAllocatorGetMalloc();
    ZelCsConfMsgParserBlockMediaType blockMedia;
    if (ZelCsConfMsgParserBlockMediaTypeConstruct(&blockMedia, stream, block, allocator) == NULL)
        return NULL;
    if (broadcast == 1)
        ZelCsConfMsgParserBlockMediaTypeSetBroadcast(&blockMedia, 1);
    ZelCsConfMsgParserMsg choice;
    ZelCsConfMsg *built = NULL;
    if (ZelCsConfMsgParserMsgConstructBlockMedia(&choice, &blockMedia, allocator) != NULL)
    {
        built = Finish(message, number, &choice);
        ZelCsConfMsgParserMsgDestruct(&choice);
    }
    ZelCsConfMsgParserBlockMediaTypeDestruct(&blockMedia);
    return built;
}

ZelCsConfMsg *ZelCsConfMsgConstructMediaOff(ZelCsConfMsg *message, ZelUint32 number,
                                            ZelCsConfMsgParserStreamType stream, ZelUint8 off, ZelUint8 broadcast)
{
    if (message == NULL)
        return NULL;
    // Tested before the allocator or any temporary is touched, so there is nothing to release. The
    // rule belongs to this message alone; ZelCsConfMsgConstructBlockMedia accepts the Share
    // stream.
    if (stream == ZELCSCONFMSGPARSERSTREAMTYPE_Share)
    {
        CONF_MSG_ERROR("ConfMsgConstructMediaOff failed - Share stream type not allwoed.");
        return NULL;
    }
    ZelAllocator *allocator = ZelAllocatorGetMalloc();
    ZelCsConfMsgParserMediaOffType mediaOff;
    if (ZelCsConfMsgParserMediaOffTypeConstruct(&mediaOff, stream, off, allocator) == NULL)
        return NULL;
    if (broadcast == 1)
        ZelCsConfMsgParserMediaOffTypeSetBroadcast(&mediaOff, 1);
    ZelCsConfMsgParserMsg choice;
    ZelCsConfMsg *built = NULL;
    if (ZelCsConfMsgParserMsgConstructMediaOff(&choice, &mediaOff, allocator) != NULL)
    {
        built = Finish(message, number, &choice);
        ZelCsConfMsgParserMsgDestruct(&choice);
    }
    ZelCsConfMsgParserMediaOffTypeDestruct(&mediaOff);
    return built;
}

// Works for any camera command, since it does not go through CameraWith. A VISCA message also has
// a camera id, but that one is read with ZelCsConfMsgGetVisca.
ZelBool ZelCsConfMsgGetCameraId(const ZelCsConfMsg *message, const ZelString **cameraId)
{
    const ZelCsConfMsgParserCameraMsgType *camera = Camera(message);
    if (camera == NULL || cameraId == NULL)
        return ZEL_FALSE;
    *cameraId = &camera->CameraId;
    return ZEL_TRUE;
}

// Lets a receiver find out which command is held before choosing the reader for it, because the
// specific readers fail on any other command.
ZelBool ZelCsConfMsgGetCameraCommand(const ZelCsConfMsg *message, ZelCsConfMsgParserCameraCommandType *command)
{
    const ZelCsConfMsgParserCameraMsgType *camera = Camera(message);
    if (camera == NULL || command == NULL)
        return ZEL_FALSE;
    *command = camera->Command;
    return ZEL_TRUE;
}

// All six pointers are required, even for directions the caller does not need; a null result in
// one of the four direction outs means that direction was absent.
ZelBool ZelCsConfMsgGetCameraStart(const ZelCsConfMsg *message, const ZelCsConfMsgParserCameraPanType **pan,
                                   const ZelCsConfMsgParserCameraTiltType **tilt,
                                   const ZelCsConfMsgParserCameraZoomType **zoom,
                                   const ZelCsConfMsgParserCameraFocusType **focus, ZelUint32 *timeout)
{
    const ZelCsConfMsgParserCameraMsgType *camera = CameraWith(message, ZELCSCONFMSGPARSERCAMERACOMMANDTYPE_Start);
    if (camera == NULL || pan == NULL || tilt == NULL || zoom == NULL || focus == NULL || timeout == NULL)
        return ZEL_FALSE;
    const ZelUint32 *given = ZelCsConfMsgParserCameraMsgTypeGetTimeout(camera);
    // Stricter than the builder's argument check: 0 is a request for the default only when
    // building, and must not appear in a message. So 1 to 800 pass, while 0, 801 and a missing
    // timeout are logged and refused.
    if (given == NULL || *given == 0 || *given > ZEL_CS_CONF_MSG_MAX_TIMEOUT)
    {
        CONF_MSG_ERROR("ConfMsgGetCameraStart failed - timeout parameter missing or out of range.");
        return ZEL_FALSE;
    }
    *timeout = *given;
    *pan = ZelCsConfMsgParserCameraMsgTypeGetPan(camera);
    *tilt = ZelCsConfMsgParserCameraMsgTypeGetTilt(camera);
    *zoom = ZelCsConfMsgParserCameraMsgTypeGetZoom(camera);
    *focus = ZelCsConfMsgParserCameraMsgTypeGetFocus(camera);
    // The outs are already written at this point, so after this failure they hold the timeout and
    // four nulls. Callers should rely on the return value and not on unchanged outs.
    if (*pan == NULL && *tilt == NULL && *zoom == NULL && *focus == NULL)
    {
        CONF_MSG_ERROR("ConfMsgGetCameraStart failed - message did not contain at least one directional parameter.");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelCsConfMsgGetCameraSelectSource(const ZelCsConfMsg *message, ZelUint32 *source)
{
    return GetNumbered(message, ZELCSCONFMSGPARSERCAMERACOMMANDTYPE_SelectSource, source,
                       "ConfMsgGetCameraSelectSource failed - source number parameter missing or out of range.");
}

ZelBool ZelCsConfMsgGetCameraSourceSwitched(const ZelCsConfMsg *message, ZelUint32 *source)
{
    return GetNumbered(message, ZELCSCONFMSGPARSERCAMERACOMMANDTYPE_SourceSwitched, source,
                       "ConfMsgGetSourceSwitched failed - source number parameter missing or out of range.");
}

ZelBool ZelCsConfMsgGetCameraStorePreset(const ZelCsConfMsg *message, ZelUint32 *preset)
{
    return GetNumbered(message, ZELCSCONFMSGPARSERCAMERACOMMANDTYPE_StorePreset, preset,
                       "ConfMsgGetStorePreset failed - preset number parameter missing or out of range.");
}

ZelBool ZelCsConfMsgGetCameraActivatePreset(const ZelCsConfMsg *message, ZelUint32 *preset)
{
    return GetNumbered(message, ZELCSCONFMSGPARSERCAMERACOMMANDTYPE_ActivatePreset, preset,
                       "ConfMsgGetActivatePreset failed - preset number parameter missing or out of range.");
}

ZelBool ZelCsConfMsgGetVisca(const ZelCsConfMsg *message, const ZelString **cameraId,
                             ZelCsConfMsgParserViscaType *type, const ZelDataBuffer **bytes)
{
    const ZelCsConfMsgParserViscaMsgType *visca =
        message != NULL ? ZelCsConfMsgParserMsgGetVisca(&message->Msg) : NULL;
    // All outs are tested before the first write, so a false return leaves every one of them
    // untouched.
    if (visca == NULL || cameraId == NULL || type == NULL || bytes == NULL)
        return ZEL_FALSE;
    *cameraId = &visca->CameraId;
    *type = visca->MsgType;
    *bytes = &visca->Msg;
    return ZEL_TRUE;
}

ZelBool ZelCsConfMsgGetText(const ZelCsConfMsg *message, const ZelString **text, ZelUint8 *broadcast)
{
    const ZelCsConfMsgParserTextMsgType *textMsg =
        message != NULL ? ZelCsConfMsgParserMsgGetTextMsg(&message->Msg) : NULL;
    if (textMsg == NULL || text == NULL || broadcast == NULL)
        return ZEL_FALSE;
    *text = &textMsg->Text;
    // The getter's null means the attribute was absent, which is reported as 0. A value that is
    // present is handed on as it stands.
    const ZelUint8 *given = ZelCsConfMsgParserTextMsgTypeGetBroadcast(textMsg);
    *broadcast = given != NULL ? *given : 0;
    return ZEL_TRUE;
}

// Copies plain values out, so unlike the text and VISCA readers its results do not depend on the
// message staying alive.
ZelBool ZelCsConfMsgGetBlockMedia(const ZelCsConfMsg *message, ZelCsConfMsgParserStreamType *stream,
                                  ZelUint8 *block, ZelUint8 *broadcast)
{
    const ZelCsConfMsgParserBlockMediaType *blockMedia =
        message != NULL ? ZelCsConfMsgParserMsgGetBlockMedia(&message->Msg) : NULL;
    if (blockMedia == NULL || stream == NULL || block == NULL || broadcast == NULL)
        return ZEL_FALSE;
    *stream = blockMedia->Stream;
    *block = blockMedia->Block;
    const ZelUint8 *given = ZelCsConfMsgParserBlockMediaTypeGetBroadcast(blockMedia);
    *broadcast = given != NULL ? *given : 0;
    return ZEL_TRUE;
}

ZelBool ZelCsConfMsgGetMediaOff(const ZelCsConfMsg *message, ZelCsConfMsgParserStreamType *stream, ZelUint8 *off,
                                ZelUint8 *broadcast)
{
    const ZelCsConfMsgParserMediaOffType *mediaOff =
        message != NULL ? ZelCsConfMsgParserMsgGetMediaOff(&message->Msg) : NULL;
    if (mediaOff == NULL || stream == NULL || off == NULL || broadcast == NULL)
        return ZEL_FALSE;
    *stream = mediaOff->Stream;
    *off = mediaOff->Off;
    // Matches the builder, which omits the attribute unless broadcast is 1: a message built with 0
    // comes back as 0 through the absent case.
    const ZelUint8 *given = ZelCsConfMsgParserMediaOffTypeGetBroadcast(mediaOff);
    *broadcast = given != NULL ? *given : 0;
    return ZEL_TRUE;
}
