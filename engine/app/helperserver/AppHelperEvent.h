// The events the localhost helper server hands to the client logic, and the
// records two of them carry. The server fills the records on a socket thread
// and queues a copy (AppLogicOnHelperEvent); the logic reads them on its
// event thread. Records are little-endian, zero-filled, texts NUL-terminated
// within their space, so the offsets below are the layout.
#ifndef APP_HELPER_EVENT_H
#define APP_HELPER_EVENT_H

#include "ZelTypes.h"

typedef enum AppHelperEvent
{
    APP_HELPEREVENT_SIGNIN = 0,        // sign-in record
    APP_HELPEREVENT_CLIENT_LINK = 1,   // client-link record
    APP_HELPEREVENT_QUIT = 2,          // no data
    APP_HELPEREVENT_PING = 3,          // never sent by the server
    APP_HELPEREVENT_ECHO = 4,          // never sent by the server
    APP_HELPEREVENT_CAMERA_RESET = 5,  // no data
    APP_HELPEREVENT_CAMERA_BLOFF = 6,  // no data
    APP_HELPEREVENT_CAMERA_BLON = 7,   // no data
} AppHelperEvent;

// The sign-in record that the logic's sign-in reads. The server fills the
// fields below; the rest (among them the cookie text at the end) stay zero.
#define APP_HELPER_SIGNIN_RECORD_SIZE 5944u
#define APP_HELPER_SIGNIN_MANAGER_HOST 0u        // text, 192
#define APP_HELPER_SIGNIN_MANAGER_PORT 192u      // text, 8
#define APP_HELPER_SIGNIN_USER_NAME 200u         // text, 190
#define APP_HELPER_SIGNIN_USER_KEY 390u          // text, 257
#define APP_HELPER_SIGNIN_PORTAL_ADDRESS 647u    // text, 128
#define APP_HELPER_SIGNIN_PORTAL_VERSION 775u    // text, 256
#define APP_HELPER_SIGNIN_MANAGER_USER 1031u     // text, 64
#define APP_HELPER_SIGNIN_LOCATION_TAG 1095u     // text, 40
#define APP_HELPER_SIGNIN_CLIENT_ADDRESS 1135u   // text, 48
#define APP_HELPER_SIGNIN_PROXY_MODE 1184u       // int32: 0 none, 1 media proxies, 2 reverse proxies
#define APP_HELPER_SIGNIN_MEDIA_PROXIES 1188u    // 8 hosts of 128, then 8 ports of 8
#define APP_HELPER_SIGNIN_REVERSE_PROXIES 2276u  // 8 hosts of 128, then 8 ports of 8
#define APP_HELPER_SIGNIN_PASSPHRASE 3364u       // text, 1024
#define APP_HELPER_SIGNIN_TOKEN 4388u            // text, 1024
#define APP_HELPER_SIGNIN_PROXY_COUNT 5412u      // int32
#define APP_HELPER_SIGNIN_SECURED 5416u          // int32
#define APP_HELPER_SIGNIN_GUEST 5420u            // byte
#define APP_HELPER_SIGNIN_SHOW_DIAL_PAD 5421u    // byte
#define APP_HELPER_SIGNIN_SHOW_START_MEETING 5422u  // byte
#define APP_HELPER_PROXY_SLOTS 8u
#define APP_HELPER_PROXY_HOST_SIZE 128u
#define APP_HELPER_PROXY_PORT_SIZE 8u

// The client-link record: a flag byte (0 from the server), the portal
// address (257) and the key (128).
#define APP_HELPER_CLIENT_LINK_RECORD_SIZE 386u
#define APP_HELPER_CLIENT_LINK_PORTAL 1u
#define APP_HELPER_CLIENT_LINK_KEY 258u

#endif  // APP_HELPER_EVENT_H
