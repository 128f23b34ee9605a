/* The exported C interface of KqForPC: 46 functions under 47 names
 * (createDimensionValue is createDimension). Texts are NUL-terminated 8-bit
 * strings, copied byte for byte before the call returns; a page is named by
 * its pointer's value only. No export reports failure: a refused call (a
 * null argument, or any call but the start-up, finiKqPC and
 * turnOffRealTimeDebug before the SDK is initialised) has no effect.
 *
 * Where the names are defined:
 *   - the exports, WorkLoopHolder (the event loop, then the store loop),
 *     PageLoopHolder, PostTask and the start-up lock: the API's front door;
 *     KqThreadLoops and PageThreadLoop are aliases of the two holders;
 *   - SdkVersion (SdkVersionText): the SDK's constants;
 *   - KqCore::Init, KqCore::Fini, KqCore::TurnOnRealTimeDebug and SdkFlags:
 *     the start-up and shutdown;
 *   - PropertyStore (SetGlobal, GetGlobal, SessionCopy, UpdateSession),
 *     ParseArgs, CommitRecord: the global and session properties;
 *   - PageStateStore, KqBaseBuilder, KqPageBuilder, KqControlClickBuilder,
 *     KqCustomEventBuilder: the page state and the default properties;
 *   - the handle types, Metric, MetricRepository and AppMonitor: the app
 *     monitor's declarations (AppMonitor.h); the events, EventTypes and
 *     ParseEventArg (MonitorEvents.h); AppMonitorAggregator, the record
 *     writers, CommitKqEvent and CommitKqRecord (MonitorAggregator.h).
 */
#ifndef KQFORPC_H
#define KQFORPC_H

#ifdef __cplusplus
extern "C" {
#endif

/* App-monitor handles: objects the library allocates and the consuming
 * exports free. */
typedef struct Dimension Dimension;
typedef struct DimensionSet DimensionSet;
typedef struct DimensionValueSet DimensionValueSet;
typedef struct Measure Measure;
typedef struct MeasureSet MeasureSet;
typedef struct MeasureValue MeasureValue;
typedef struct MeasureValueSet MeasureValueSet;

void initKqPC(const char* appKey, const char* unused, const char* appVersion, const char* channel);
void crossinitKqPC(const char* appKey, const char* unused, const char* appVersion, const char* channel);
void finiKqPC(void (*callback)(void));

void pageAppear(const void* page, const char* pageName);
void pageDisAppear(const void* page);
void updatePageProperties(const void* page, const char* properties);
void updatePageName(const void* page, const char* pageName);
void skipPage(const void* page);

void customEvent(const char* pageName, const char* arg1, const char* properties);
void originalEvent(const char* eventId, const char* pageName, const char* arg1, const char* arg2, const char* arg3,
                   const char* properties);
void pageButtonClicked(const char* control, const char* pageName, const char* properties);
void sendData(const char* properties);
void enterBackground(const char* properties);
void enterForeground(const char* properties);
void userRegister(const char* account);
void updateUserAccountAndUserID(const char* account, const char* userId);
void setCarrier(const char* carrier);
void turnOnRealTimeDebug(const char* configs);
void turnOffRealTimeDebug(void);

void setGlobalProperty(const char* key, const char* value);
void getGlobalProperty(const char* key);
void removeGlobalProperty(const char* key);
void updateSessionProperty(const char* key, const char* value);

Dimension* createDimension(const char* name, const char* value);
Dimension* createDimensionValue(const char* name, const char* value);
DimensionSet* createDimensionSet(void);
DimensionValueSet* createDimensionValueSet(void);
Measure* createMeasure(const char* name);
MeasureSet* createMeasureSet(void);
MeasureValue* createMeasureValue(void);
MeasureValueSet* createMeasureValueSet(void);
void addDimension(DimensionSet* set, Dimension* dimension);
void addDimensionValue(DimensionValueSet* set, Dimension* value);
void addMeasure(MeasureSet* set, Measure* measure);
void addMeasureValue(MeasureValueSet* set, const char* name, MeasureValue* value);
void setBoundsForMeasure(Measure* measure, const double* bounds, int count);
void setRangeForMeasure(Measure* measure, double minimum, double maximum);
void setValueForMeasureValue(MeasureValue* value, double number);
void alarmCommitSuccess(const char* module, const char* point);
void alarmCommitSuccess2(const char* module, const char* point, const char* argument);
void alarmCommitFail(const char* module, const char* point, const char* code, const char* message);
void alarmCommitFail2(const char* module, const char* point, const char* argument, const char* code,
                      const char* message);
void counterCommit(const char* module, const char* point, double value);
void counterCommit2(const char* module, const char* point, const char* argument, double value);
void statRegister(const char* module, const char* point, MeasureSet* measures, DimensionSet* dimensions,
                  int commitDetail);
void statCommit(const char* module, const char* point, MeasureValueSet* measures, DimensionValueSet* dimensions);
void statQuickCommit(const char* module, const char* point, const char* dimensions, const char* measures);

#ifdef __cplusplus
}
#endif

#endif
