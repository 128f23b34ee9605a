// The app monitor's JSON text: one compact writer for every document the
// monitor writes (the library's own writers give 3.0 for 3, replace bytes
// from 0x80 up and end without a line feed, so the bytes would differ).
#pragma once

#include <string>

#include <json/value.h>

#include "KqRecord.h"

// No whitespace; object members in byte order of their names; integers in
// decimal; reals as "%.16g" with a full stop (a NaN as null, infinities as
// +-1e+9999, which every reader takes as a number); strings with the
// quotation mark, the backslash and the bytes below 0x20 escaped and every
// other byte unchanged; one line feed at the end.
std::string WriteCompactJson(const Json::Value& value);

// The empty text for an empty map, else the compact text (line feed
// included) of an object whose members are the map's entries as strings.
std::string StringMapToJsonText(const KqPC::PropertyMap& map);
