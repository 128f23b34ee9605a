// The session identifier: a fresh GUID in registry form ("{XXXXXXXX-XXXX-
// XXXX-XXXX-XXXXXXXXXXXX}", upper-case) made at every start of the helper
// server, kept in memory and written to two "session.guid" files in the
// user's profile. A local program shows it to prove that it may talk to this
// engine instance. Generate runs on the starting thread before the server's
// sockets exist; Equals runs on the socket threads afterwards.
#ifndef APP_SESSION_ID_H
#define APP_SESSION_ID_H

#include <string>

#include "ZelTypes.h"

#define APP_SESSION_ID_LENGTH 38u

// Makes and stores a new identifier and writes both files; false when no
// random bytes could be had or a folder cannot be resolved (the identifier
// made so far stays). A file whose folder is missing is skipped; no folder
// is created. The files are 0600 and replace whatever was at their path
// (a link there is replaced, never followed).
ZelBool AppSessionIdGenerate(void);

// True when text is exactly the stored identifier, compared in constant
// time. False for null, and always false while no identifier exists.
ZelBool AppSessionIdEquals(const char *text, ZelUint32 length);

// The two file paths for the current user; empty when a folder is unknown.
std::string AppSessionIdLocalPath(void);
std::string AppSessionIdRoamingPath(void);

// Test hooks: set the stored identifier (an empty text forgets it).
void AppSessionIdSetForTest(const char *text);

#endif  // APP_SESSION_ID_H
