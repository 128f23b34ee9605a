// ZelTilesScene: the conference window's tiles. Every received video stream
// and the self view is a tile (ZelTilesStream) of a participant
// (ZelTilesParticipant); the scene lays the tiles out in a grid chosen from
// the template catalogue, with two strips below for the tiles that do not
// fit, animates every move, shows each tile's frames, and tells its owner
// which streams to receive at which size, in batches on its "TilesUpdate"
// thread.
//
// It draws through a render scene (ZelScene) over the owner's window; the
// per-frame cycle runs before each frame, on the render scene's thread or,
// in render-now mode, on the thread that calls ZelConferenceSceneRenderNow.
// Time comes from the runtime's monotonic clock.
//
// Threads: every function may be called from any thread; the scene lock
// guards the scene, its tiles and participants and is held for the whole
// per-frame cycle. Frames are queued outside it. The owner's request
// callback runs on "TilesUpdate" without the scene lock and may call back.
#ifndef ZEL_TILES_SCENE_H
#define ZEL_TILES_SCENE_H

#include "ZelAllocator.h"
#include "ZelMutex.h"
#include "ZelScene.h"
#include "ZelSceneImage.h"
#include "ZelSemaphore.h"
#include "ZelTilesAnimation.h"
#include "ZelTilesControls.h"
#include "ZelTilesCycle.h"
#include "ZelTilesGrid.h"
#include "ZelTilesLayout.h"
#include "ZelTilesRank.h"
#include "ZelTilesRequests.h"
#include "ZelTypes.h"
#include "ZelVideoFrame.h"
#include "ZelWindow.h"

typedef struct ZelTilesScene ZelTilesScene;
typedef struct ZelTilesParticipant ZelTilesParticipant;
typedef struct ZelTilesStream ZelTilesStream;
typedef struct ZelConferenceScene ZelConferenceScene;

// The scene as its owner drives it: one operation per slot, each taking the
// scene first. Slots 8 and 18 do nothing. The mouse slot takes a
// ZelWindowMouseEvent, the touch slot a ZelTilesTouchEvent; the button slot
// returns a ZelTilesButton.
typedef struct ZelConferenceSceneOperations
{
    ZelBool (*start)(ZelConferenceScene *scene);
    void (*stop)(ZelConferenceScene *scene);
    void (*stopWhenSettled)(ZelConferenceScene *scene);
    void (*renderNow)(ZelConferenceScene *scene);
    void (*setSize)(ZelConferenceScene *scene, ZelUint32 width, ZelUint32 height, ZelBool relayout);
    void (*notifyWindow)(ZelConferenceScene *scene);
    void (*resetGraphics)(ZelConferenceScene *scene);
    void (*setOrientation)(ZelConferenceScene *scene, ZelUint32 orientation);
    void (*reserved8)(ZelConferenceScene *scene);
    void (*mouseEvent)(ZelConferenceScene *scene, const void *event);
    void (*touchEvent)(ZelConferenceScene *scene, const void *event);
    void (*setTitle)(ZelConferenceScene *scene, const char *text);
    void (*setTitleMode)(ZelConferenceScene *scene, ZelUint32 mode);
    ZelTilesParticipant *(*createParticipant)(ZelConferenceScene *scene, const char *name, ZelUint32 creatorValue);
    void (*setParticipantOrder)(ZelConferenceScene *scene, ZelTilesParticipant *const *participants,
                                ZelUint32 count);
    void (*setEmphasizedCount)(ZelConferenceScene *scene, ZelInt32 count);
    void (*setDynamicSlotCount)(ZelConferenceScene *scene, ZelInt32 count);
    void *(*createButton)(ZelConferenceScene *scene, void (*click)(void *userValue), void *userValue);
    void (*reserved18)(ZelConferenceScene *scene);
} ZelConferenceSceneOperations;

struct ZelConferenceScene
{
    const ZelConferenceSceneOperations *operations;
};

// The turn of the picture: quarter turns of the camera about the layout's
// centre, animated over (centre x, centre y, angle).
typedef struct ZelTilesRotation
{
    ZelInt32 quarters;
    double values[3];
    double appliedAngle;
    ZelUint8 angleChanged;
    ZelTilesAnimation animation;
} ZelTilesRotation;

// What the scene reads of its owner; each getter may be null.
typedef struct ZelTilesOwner
{
    void *context;
    // Tiles built while this is true get no click handlers.
    ZelBool (*interactionOff)(void *context);
    // The text of the local participant's first URI into out (size bytes);
    // false when there is none.
    ZelBool (*localUri)(void *context, char *out, ZelUint32 size);
    // A remote tile's pin button: its source (the tile's owner data) joins
    // or leaves the owner's static sources. Called under the scene lock, so
    // the owner only takes note of the source here and acts in inputDone.
    void (*addStaticSource)(void *context, void *tileOwnerData);
    void (*removeStaticSource)(void *context, void *tileOwnerData);
    // After each mouse or touch event, once the scene lock is released.
    void (*inputDone)(void *context);
    // Tiles built while this is true get no pointer handlers on their image
    // and buttons, and while it is true inputDone is not called.
    ZelBool (*tileInputOff)(void *context);
} ZelTilesOwner;

// Layout options: tile aspect, squeeze and stretch percentages, and the
// flags same-size groups, orientation check, prefer gap-free.
typedef struct ZelAppRenderer2dLayoutOptions
{
    ZelUint32 tileAspectWidth;
    ZelUint32 tileAspectHeight;
    ZelUint32 squeezePercent;
    ZelUint32 stretchPercent;
    ZelUint8 sameSizeGroups;
    ZelUint8 orientationCheck;
    ZelUint8 preferGapFree;
} ZelAppRenderer2dLayoutOptions;

#define ZEL_TILES_PALETTE_SIZE 15u

// Events to the owner: 0 a tile's pin changed (value: its pinned byte),
// 1 camera control of a tile switched (data: the participant URI text,
// value 1 on), 2 a tile's hide button (value 1 when now docked), 3 the
// strip report (data: four 32-bit values,
// share count, share open, video count, video open).
#define ZEL_TILES_EVENT_PIN 0
#define ZEL_TILES_EVENT_CAMERA 1
#define ZEL_TILES_EVENT_HIDE 2
#define ZEL_TILES_EVENT_STRIPS 3
typedef void (*ZelTilesEventCallback)(void *owner, ZelInt32 event, const void *data, ZelUint32 value);

// Tile states.
#define ZEL_TILESSTREAMSTATE_ACTIVE 0u
#define ZEL_TILESSTREAMSTATE_WAITINGTOREMOVE 1u
#define ZEL_TILESSTREAMSTATE_REMOVING 2u

// A participant's operations, in slot order.
typedef struct ZelTilesParticipantOperations
{
    void (*release)(ZelTilesParticipant *participant);
    ZelTilesStream *(*createStream)(ZelTilesParticipant *participant, const char *name, ZelUint32 kind,
                                    ZelBool remote, ZelBool dynamic, void *ownerData);
    ZelBool (*setName)(ZelTilesParticipant *participant, const char *name);
} ZelTilesParticipantOperations;

// A tile's operations, in slot order. The delay limits come as four 32-bit
// values: the minimum's and the maximum's nanoseconds, low half first.
typedef struct ZelTilesStreamOperations
{
    void (*remove)(ZelTilesStream *tile);
    void (*addFrame)(ZelTilesStream *tile, const ZelVideoFrame *frame);
    void (*setMirror)(ZelTilesStream *tile, ZelBool mirror);
    void (*setDelayLimits)(ZelTilesStream *tile, ZelUint32 minimumLow, ZelUint32 minimumHigh, ZelUint32 maximumLow,
                           ZelUint32 maximumHigh);
    void (*reserved4)(ZelTilesStream *tile);
} ZelTilesStreamOperations;

struct ZelTilesParticipant
{
    const ZelTilesParticipantOperations *operations;
    ZelInt32 refs;
    ZelUint32 creatorValue;
    ZelTilesScene *scene;
    char *name;
    ZelUint32 nameSize;
    ZelTilesOrderPlace order;
    ZelTilesStream **tiles;  // one entry per hand-out
    ZelUint32 tileCount;
    ZelUint32 tileCapacity;
};

struct ZelTilesStream
{
    ZelTilesPlacedTile placed;  // first: the layout pass works on it
    const ZelTilesStreamOperations *operations;
    ZelTilesStream *previous;
    ZelTilesStream *next;
    ZelTilesScene *scene;
    ZelTilesParticipant *participant;
    ZelInt32 refs;
    ZelUint32 kind;
    ZelUint8 remote;
    ZelUint8 dynamic;
    void *ownerData;
    ZelSceneImage image;
    ZelUint8 shown;
    ZelUint32 frameWidth;
    ZelUint32 frameHeight;
    ZelUint32 state;
    ZelUint32 pinMode;
    ZelTilesRequest last;
    double current[4];
    ZelTilesAnimation position;
    double imageDepth;
    ZelUint32 cell;
    ZelUint32 previousCell;
    ZelUint32 framesSinceStatistics;
    ZelUint32 framesSinceFirstRequest;
    ZelUint8 pinned;
    ZelUint8 hasFrame;
    ZelUint8 requested;
    ZelUint8 firstFramePending;
    ZelUint8 stripClipped;
    ZelUint8 stripVisible;
    ZelUint8 stripRefresh;
    // Parked out of the strip's reach: its picture is dropped when the
    // running transition ends.
    ZelUint8 refreshAtEnd;
    ZelUint8 strip;        // in a strip: 0 video, 1 share
    ZelUint32 stripIndex;  // its place in that strip
    ZelUint8 removed;  // under the update lock
    ZelUint8 borderColour[3];
    char uri[128];  // the participant URI text, empty when unknown
    ZelUint8 feccCapable;  // its camera can be steered from here (under the scene lock)
    ZelTilesTileControls controls;
};

struct ZelTilesScene
{
    ZelConferenceScene conference;  // first: the scene is its own interface
    ZelMutex lock;
    ZelScene render;
    ZelSceneGroup topGroup;  // under the camera: the tiles, the overlay and both bars
    ZelSceneGroup tilesGroup;
    ZelSceneGroup overlayGroup;
    ZelSceneTransform camera;
    ZelTilesStream *first;
    ZelTilesStream *last;
    ZelUint32 tileCount;
    ZelTilesLayoutEngine engine;
    ZelUint32 width;
    ZelUint32 height;
    ZelUint32 orientation;  // 0 upright, 1 upside down, 2 and 3 quarter turns
    ZelUint32 layoutWidth;  // the window's size, swapped in orientations 2 and 3
    ZelUint32 layoutHeight;
    ZelTilesRotation rotation;
    ZelRect area;
    ZelInt32 emphasized;
    ZelUint32 orderGeneration;
    ZelUint32 maxGrid;
    ZelInt32 dynamicSlots;
    ZelTilesCycle cycle;
    ZelTilesStatistics statistics;
    ZelTilesStream *front;
    ZelTilesStream *featuredShare;  // the share shown in the main area
    ZelUint8 palette[ZEL_TILES_PALETTE_SIZE][3];
    ZelUint8 renderNow;
    ZelUint8 speakerHighlight;
    ZelUint8 borders;
    ZelTilesStripScroll videoScroll;
    ZelTilesStripScroll shareScroll;
    ZelRect videoRect;
    ZelRect shareRect;
    ZelUint8 videoOpen;
    ZelUint8 shareOpen;
    ZelUint32 videoCount;
    ZelUint32 shareCount;
    ZelTilesStripReport report;
    ZelTilesSlotTable slots;
    ZelSemaphore settle;
    ZelTilesRequestQueue requests;
    ZelTilesOwner owner;
    void *ownerData;
    ZelTilesEventCallback eventCallback;
    ZelTilesControls controls;
    ZelAllocator *allocator;
};

// Over the native window *window at width x height; options null gives 4:3
// tiles. participantNames is the names switch's first state. Null, with nothing left behind, on failure.
ZelTilesScene *ZelTilesSceneConstruct(ZelTilesScene *scene, void **window, ZelUint32 width, ZelUint32 height,
                                      const ZelUint8 *palette, const ZelAppRenderer2dLayoutOptions *options,
                                      const ZelTilesOwner *owner, ZelTilesSetStreamParameters setStreamParameters,
                                      void *ownerData, ZelBool participantNames, ZelAllocator *allocator);
void ZelTilesSceneDestruct(ZelTilesScene *scene);
// The scene as its operations table's object.
ZelConferenceScene *ZelTilesSceneGetInterface(ZelTilesScene *scene);

ZelBool ZelConferenceSceneStart(ZelTilesScene *scene);
void ZelConferenceSceneStop(ZelTilesScene *scene);
// Waits until the running transition and a pending layout have settled
// (render thread running), then stops.
void ZelConferenceSceneStopWhenSettled(ZelTilesScene *scene);
// One frame on the calling thread.
void ZelConferenceSceneRenderNow(ZelTilesScene *scene);
void ZelConferenceSceneSetSize(ZelTilesScene *scene, ZelUint32 width, ZelUint32 height, ZelBool relayout);
// Forwards to the render scene's window notification.
void ZelConferenceSceneNotifyWindow(ZelTilesScene *scene);
// Every node hands its GL names back; they are made again at the next frame.
void ZelConferenceSceneResetGraphics(ZelTilesScene *scene);
// 0 upright, 1 upside down, 2 and 3 quarter turns in opposite directions;
// the picture turns the short way over a second. Other values are ignored.
void ZelConferenceSceneSetOrientation(ZelTilesScene *scene, ZelUint32 orientation);
ZelTilesParticipant *ZelConferenceSceneCreateParticipant(ZelTilesScene *scene, const char *name,
                                                         ZelUint32 creatorValue);
void ZelConferenceSceneSetParticipantOrder(ZelTilesScene *scene, ZelTilesParticipant *const *participants,
                                           ZelUint32 count);
void ZelConferenceSceneSetEmphasizedCount(ZelTilesScene *scene, ZelInt32 count);
void ZelConferenceSceneSetDynamicSlotCount(ZelTilesScene *scene, ZelInt32 count);

// Pointer input, under the scene lock; a bar button's click callback runs
// after it is released.
void ZelConferenceSceneMouseEvent(ZelTilesScene *scene, const ZelWindowMouseEvent *event);
void ZelConferenceSceneTouchEvent(ZelTilesScene *scene, const ZelTilesTouchEvent *event);
void ZelConferenceSceneSetTitle(ZelTilesScene *scene, const char *text);
// 0 none, 1 title with the bars held, 2 title with the call timer.
void ZelConferenceSceneSetTitleMode(ZelTilesScene *scene, ZelUint32 mode);
// Null when memory runs out.
ZelTilesButton *ZelConferenceSceneCreateButton(ZelTilesScene *scene, ZelTilesButtonClick click, void *userValue);
void ZelTilesButtonDestroy(ZelTilesButton *button);
void ZelTilesButtonSetImage(ZelTilesButton *button, const ZelVideoFrame *frame);
void ZelTilesButtonSetVisible(ZelTilesButton *button, ZelBool visible);

// Display switches.
void ZelTilesSceneShowParticipantNames(ZelTilesScene *scene, ZelBool on);
void ZelTilesSceneShowStreamNames(ZelTilesScene *scene, ZelBool on);
void ZelTilesSceneShowStatistics(ZelTilesScene *scene, ZelBool on);
void ZelTilesSceneShowDelayStatistics(ZelTilesScene *scene, ZelBool on);
void ZelTilesSceneShowOrderLabels(ZelTilesScene *scene, ZelBool on);
void ZelTilesSceneSetLectureListenerMode(ZelTilesScene *scene, ZelBool on);
// The corner picture of the local camera; null hides it.
void ZelTilesSceneSetSelfView(ZelTilesScene *scene, const ZelVideoFrame *frame);

void ZelTilesSceneSetEventCallback(ZelTilesScene *scene, ZelTilesEventCallback callback);
void ZelTilesSceneSetMaxTiles(ZelTilesScene *scene, ZelUint32 count);
void ZelTilesSceneSetRenderMode(ZelTilesScene *scene, ZelBool renderNow);
void ZelTilesSceneSetSpeakerHighlight(ZelTilesScene *scene, ZelBool on);
// The size of labels and tile buttons; a value <= 0 stores 1.0.
void ZelTilesSceneSetScale(ZelTilesScene *scene, double scale);
void ZelTilesSceneToggleVideoStrip(ZelTilesScene *scene);
void ZelTilesSceneToggleShareStrip(ZelTilesScene *scene);
ZelUint32 ZelTilesSceneGetVideoStripCount(ZelTilesScene *scene);
ZelUint32 ZelTilesSceneGetShareStripCount(ZelTilesScene *scene);
ZelBool ZelTilesSceneIsVideoStripShown(ZelTilesScene *scene);
ZelBool ZelTilesSceneIsShareStripShown(ZelTilesScene *scene);

void ZelTilesParticipantRelease(ZelTilesParticipant *participant);
// Replaces the participant's name (null: empty); false, with the old name
// kept, when memory runs out.
ZelBool ZelTilesParticipantSetName(ZelTilesParticipant *participant, const char *name);
// A tile for the participant (see the hand-out rule in the source); null
// when memory runs out.
ZelTilesStream *ZelTilesParticipantCreateStream(ZelTilesParticipant *participant, const char *name, ZelUint32 kind,
                                                ZelBool remote, ZelBool dynamic, void *ownerData);

// Takes the tile out at the next layout and drops the caller's reference.
void ZelTilesStreamRemove(ZelTilesStream *tile);
// Any thread.
void ZelTilesStreamAddFrame(ZelTilesStream *tile, const ZelVideoFrame *frame);
// The owner mirrors the self view.
void ZelTilesStreamSetMirror(ZelTilesStream *tile, ZelBool mirror);
// The delay window of the tile's video buffer, in nanoseconds; the owner
// gives the self view 0, 0.
void ZelTilesStreamSetDelayLimits(ZelTilesStream *tile, ZelTime minimum, ZelTime maximum);
// Pins (ZEL_TILES_PIN_PIN) or unpins (ZEL_TILES_PIN_AUTO) the tile, sending
// event 0; a tile already in the mode asked for is left alone.
void ZelTilesConferenceSceneStreamSetPinMode(ZelTilesStream *tile, ZelUint32 mode);
// Whether the tile's camera can be steered from here, and the participant
// it belongs to; false without a scene or a tile.
ZelBool ZelTilesSetFeccCapable(ZelTilesScene *scene, ZelTilesStream *tile, ZelBool capable, const char *uri);
// How the picture fits the tile (ZEL_SCENE_IMAGE_*); a null tile is ignored.
void ZelTilesStreamSetScaleMode(ZelTilesStream *tile, ZelInt32 mode);
void ZelTilesStreamAddRef(ZelTilesStream *tile);
void ZelTilesStreamRelease(ZelTilesStream *tile);

#endif  // ZEL_TILES_SCENE_H
