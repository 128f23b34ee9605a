// What the tiles scene draws over the video and how it answers the pointer:
// the top bar (title, call timer, indicator buttons) and the bottom bar
// (clickable buttons), each sliding in and out; the pin, hide and
// camera-control buttons and the labels of every tile; the corner self view;
// and the strokes that turn mouse and touch input into presses, taps,
// pans, pinches and strip drags.
//
// Everything here lives inside the scene (ZelTilesScene) and its tiles and
// is guarded by the scene lock. Bar button click callbacks are the one
// exception: they run after the lock is released.
#ifndef ZEL_TILES_CONTROLS_H
#define ZEL_TILES_CONTROLS_H

#include "ZelRect.h"
#include "ZelRingBuffer.h"
#include "ZelScene.h"
#include "ZelSceneImage.h"
#include "ZelSceneShape.h"
#include "ZelSceneText.h"
#include "ZelTilesAnimation.h"
#include "ZelTypes.h"
#include "ZelVideoFrame.h"
#include "ZelYuv420Image.h"

typedef struct ZelTilesScene ZelTilesScene;
typedef struct ZelTilesStream ZelTilesStream;
typedef struct ZelTilesButton ZelTilesButton;
typedef struct ZelTilesBar ZelTilesBar;
typedef struct ZelTilesStroke ZelTilesStroke;

typedef void (*ZelTilesButtonClick)(void *userValue);

// A button's operations, in slot order.
typedef struct ZelTilesButtonOperations
{
    void (*destroy)(ZelTilesButton *button);
    void (*setImage)(ZelTilesButton *button, const ZelVideoFrame *frame);
    void (*setVisible)(ZelTilesButton *button, ZelBool visible);
} ZelTilesButtonOperations;

// A bar button. With a click callback it sits in the bottom bar and can be
// pressed; without one it is an indicator in the top bar. Counted: the
// creator holds one reference, a stroke's click and the release queue
// one each while they need it.
struct ZelTilesButton
{
    const ZelTilesButtonOperations *operations;
    ZelTilesButtonClick click;
    void *userValue;
    ZelInt32 refs;
    ZelSceneImage image;  // fit; palette 12 behind, alpha 255 while highlighted
    ZelUint8 attached;
    ZelUint8 listed;  // in its bar's list
    ZelUint32 pressCount;       // strokes pressing it, plus releases still showing
    ZelUint32 pendingReleases;  // releases whose highlight time has not come
    ZelTime releaseTime;        // end of the last release's highlight
    ZelTilesButton *previous;   // in the bar's list
    ZelTilesButton *next;
    ZelTilesBar *bar;
    ZelTilesScene *scene;
};

// The top or the bottom bar.
struct ZelTilesBar
{
    ZelSceneGroup group;  // visible while shown or sliding, and enabled
    ZelSceneTransform transform;
    double slide[2];  // y, width
    ZelTilesAnimation animation;
    ZelSceneImage background;  // palette 11 at alpha 192
    ZelTilesButton *first;
    ZelTilesButton *last;
    ZelUint32 attached;
    ZelUint8 dirty;
    ZelUint8 enabled;
    ZelUint8 top;
    double layoutWidth;
    ZelTilesScene *scene;
};

// Stroke states.
#define ZEL_TILESSTROKESTATE_IDLE 0u
#define ZEL_TILESSTROKESTATE_BUTTON 1u
#define ZEL_TILESSTROKESTATE_TILE 2u
#define ZEL_TILESSTROKESTATE_DRAG 3u
#define ZEL_TILESSTROKESTATE_PINCH 4u
#define ZEL_TILESSTROKESTATE_BACKGROUND 5u

// One pointer from press to release.
struct ZelTilesStroke
{
    ZelUint32 touchId;  // 0 for the mouse
    ZelUint32 state;
    ZelInt32 x;  // last window position
    ZelInt32 y;
    ZelTilesStream *tile;
    ZelTilesStroke *other;  // the pinch partner
    ZelTilesButton *button;
    ZelUint64 started;  // touch strokes: the number of the down that began it
    // The strip whose drag this stroke began, until the drag ends: the
    // stroke's tile may leave that strip meanwhile.
    struct ZelTilesStripScroll *scroll;
};

// Open touch strokes at most: more fingers than a touch screen reports at
// once, so only touches whose up was lost are ever taken over.
#define ZEL_TILES_TOUCH_STROKES_MAX 32u

// A touch record: type 0 down, 1 move, 2 up.
typedef struct ZelTilesTouchEvent
{
    ZelInt32 type;
    ZelUint32 id;
    ZelInt32 x;
    ZelInt32 y;
} ZelTilesTouchEvent;

// What a pick found: kind 0 nothing, 1 bar button, 2 tile image, 3 tile
// button. Tile buttons carry out their click when act is set.
#define ZEL_TILES_PICK_NOTHING 0u
#define ZEL_TILES_PICK_BAR_BUTTON 1u
#define ZEL_TILES_PICK_TILE 2u
#define ZEL_TILES_PICK_TILE_BUTTON 3u
typedef struct ZelTilesPick
{
    ZelUint8 act;
    ZelUint32 kind;
    ZelTilesButton *button;
    ZelTilesStream *tile;
} ZelTilesPick;

// Tile buttons, in this order.
#define ZEL_TILES_TILE_BUTTON_PIN 0u
#define ZEL_TILES_TILE_BUTTON_HIDE 1u
#define ZEL_TILES_TILE_BUTTON_CAMERA 2u

// Tile labels, in this order.
#define ZEL_TILES_LABEL_STREAM 0u
#define ZEL_TILES_LABEL_PARTICIPANT 1u
#define ZEL_TILES_LABEL_RESOLUTION 2u
#define ZEL_TILES_LABEL_FRAME_RATE 3u
#define ZEL_TILES_LABEL_DELAY 4u
#define ZEL_TILES_LABEL_ORDER 5u
#define ZEL_TILES_LABEL_COUNT 6u

// The controls of one tile.
typedef struct ZelTilesTileControls
{
    ZelSceneImage buttons[3];
    ZelUint8 attached[3];
    ZelUint8 icons[3];
    ZelSceneText labels[ZEL_TILES_LABEL_COUNT];
    ZelUint8 labelAttached[ZEL_TILES_LABEL_COUNT];
    ZelUint8 labelsMade;
    ZelUint8 buttonsMade;
    double labelDepth;
    ZelUint8 cameraOn;
    ZelUint8 savedShareOpen;
    ZelUint8 savedVideoOpen;
    ZelTilesStroke *activeStroke;
} ZelTilesTileControls;

#define ZEL_TILES_ICON_COUNT 12u
#define ZEL_TILES_ICON_SIZE 64u

// The scene's controls.
typedef struct ZelTilesControls
{
    ZelTilesBar top;
    ZelTilesBar bottom;
    ZelUint8 topMade;
    ZelUint8 bottomMade;
    ZelSceneText title;
    ZelSceneText timer;
    ZelUint8 titleAttached;
    ZelUint8 timerAttached;
    ZelUint32 titleMode;
    ZelTime timerStart;
    ZelUint8 barsShown;
    ZelUint32 hold;
    ZelTime hideDeadline;
    ZelRingBuffer_ZelVoidPtr releases;  // buttons whose highlight is to end
    ZelTilesStream *tapCandidate;
    ZelTime tapDeadline;
    ZelTilesStream *selected;
    ZelTilesStroke mouse;
    ZelTilesStroke **touches;
    ZelUint32 touchCount;
    ZelUint32 touchCapacity;
    ZelUint64 touchDowns;  // touch strokes started, to find the oldest
    ZelUint8 participantNames;
    ZelUint8 streamNames;
    ZelUint8 statistics;
    ZelUint8 delayStatistics;
    ZelUint8 orderLabels;
    ZelUint8 lectureListener;
    double scale;
    ZelSceneImage selfImage;
    double selfValues[2];  // anchor x, y
    ZelTilesAnimation selfAnimation;
    ZelUint8 selfPresent;
    ZelUint32 selfWidth;
    ZelUint32 selfHeight;
    ZelYuv420Image iconImages[ZEL_TILES_ICON_COUNT];
    ZelUint8 iconsMade;
    // The strips' toggle buttons and count labels: 0 video, 1 share.
    ZelTilesButton *stripButtons[2];
    ZelSceneText stripCounts[2];
    ZelUint8 stripCountsMade;
    ZelUint8 stripHidden[2];  // while camera control is on
    ZelTime lastToggle[2];
    ZelUint8 stripIcons[2];
    ZelSceneText frameRate;  // the scene's own rate, with the statistics
    ZelSceneImage arrows[2][2];  // per strip: left, right
    ZelUint8 arrowsMade;
} ZelTilesControls;

// Builds and tears down the scene's controls (under no lock: construction
// and destruction of the scene). The bars and the self view join group.
ZelBool ZelTilesControlsConstruct(ZelTilesScene *scene, ZelSceneGroup *group, ZelBool participantNames);
void ZelTilesControlsDestruct(ZelTilesScene *scene, ZelSceneGroup *group);
// The per-frame part, under the scene lock: bar slides and placement, the
// release queue, the hide deadline, the tap candidate, the self view.
void ZelTilesControlsUpdateFrame(ZelTilesScene *scene, ZelTime now);
// The layout size changed; durationMs is the slide time of the bars.
void ZelTilesControlsLayoutChanged(ZelTilesScene *scene, double durationMs);
// The statistics pass: the scene's frame-rate label shows rendered.
void ZelTilesControlsFrameRate(ZelTilesScene *scene, ZelUint32 rendered);
// Once a second while the bars show: the call timer.
void ZelTilesControlsRefreshTimer(ZelTilesScene *scene, ZelTime now);

// A tile's controls: built with the tile (false when memory runs out),
// joined to and taken from the tiles group, destroyed with the tile.
ZelBool ZelTilesTileControlsConstruct(ZelTilesStream *tile, ZelBool interactive);
void ZelTilesTileControlsAdd(ZelTilesStream *tile, ZelSceneGroup *group);
void ZelTilesTileControlsRemove(ZelTilesStream *tile, ZelSceneGroup *group);
void ZelTilesTileControlsDestruct(ZelTilesStream *tile);
// The buttons and labels follow the tile's shown byte.
void ZelTilesTileControlsShow(ZelTilesStream *tile);
// The statistics labels: "W x H" when the frame size changes, "#i" with
// each participant order, and once a second the frame rate over elapsedMs
// (restarting the tile's count) and "delay ms / frames queued".
void ZelTilesTileControlsSetResolution(ZelTilesStream *tile, ZelUint32 width, ZelUint32 height);
void ZelTilesTileControlsSetOrder(ZelTilesStream *tile, ZelUint32 index);
void ZelTilesTileControlsStatistics(ZelTilesStream *tile, double elapsedMs);
// The participant's name changed: its label shows the new one.
void ZelTilesTileControlsNameChanged(ZelTilesStream *tile);
// Places the buttons and labels from the tile's current rectangle.
void ZelTilesTileControlsPlace(ZelTilesStream *tile);
// Under the lock, when a tile leaves the scene: every stroke, the selection
// and the tap candidate let go of it.
void ZelTilesTileControlsForget(ZelTilesStream *tile);

// The layout's part for strip (0 video, 1 share) holding count tiles: its
// button and count label show while it has tiles and is not hidden for
// camera control.
void ZelTilesControlsStripLaidOut(ZelTilesScene *scene, ZelUint32 strip, ZelUint32 count);
// A strip laid out in rect: its arrows at the ends, each shown while the
// strip is open and can scroll that way; hasTiles false hides both.
void ZelTilesControlsPlaceArrows(ZelTilesScene *scene, ZelUint32 strip, const ZelRect *rect, ZelBool hasTiles);
// Both strip buttons show their strip's open or closed icon.
void ZelTilesControlsStripIcons(ZelTilesScene *scene);
// The strip toggle under the lock: flips the open byte, refreshes the
// strip's tiles after a minute closed, shows the icon, and opening shows
// the bars.
void ZelTilesControlsToggleStrip(ZelTilesScene *scene, ZelUint32 strip);

// The call timer's text for s seconds: "H:MM:SS" from an hour, else "MM:SS".
void ZelTilesFormatCallTimer(char *out, ZelUint32 size, ZelUint64 seconds);

// The bars: toggled by taps, holds by title mode 1.
void ZelTilesBarsToggle(ZelTilesScene *scene);
ZelBool ZelTilesBarsShown(ZelTilesScene *scene);

// Tile buttons and selection.
void ZelTilesStreamUpdateButtons(ZelTilesStream *tile);
void ZelTilesStreamSelect(ZelTilesStream *tile);
void ZelTilesStreamPinButtonClicked(ZelTilesStream *tile);
void ZelTilesStreamHideButtonClicked(ZelTilesStream *tile);
void ZelTilesStreamFECCButtonClicked(ZelTilesStream *tile);

// Strokes (ZelTilesStrokes.cpp).
void ZelTilesStrokeReset(ZelTilesStroke *stroke);
void StrokeStarted(ZelTilesStroke *stroke, ZelTilesScene *scene, ZelInt32 x, ZelInt32 y);
void ZelTilesStrokesFree(ZelTilesScene *scene);
// Every stroke pressing the button becomes idle.
void ZelTilesStrokesForgetButton(ZelTilesScene *scene, ZelTilesButton *button);
// Under the lock: releases whose highlight time has come.
void ZelTilesReleasesStep(ZelTilesScene *scene, ZelTime now);
// Ends every highlight still waiting (destruction).
void ZelTilesReleasesDrain(ZelTilesScene *scene);
// Drops a reference of a bar button.
void ZelTilesButtonRelease(ZelTilesButton *button);
// Under the lock: the end of a press, whether by release or by leaving.
void ZelTilesButtonUnpress(ZelTilesButton *button);
void ZelTilesBarsRenew(ZelTilesScene *scene);

#endif  // ZEL_TILES_CONTROLS_H
