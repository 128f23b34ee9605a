// Typed process-message values as JSON, the way cef-host prints and reads
// them: null, true/false, an int as an integer literal, a double always with
// a fraction or exponent (7.0), a string, a list as an array, a dictionary
// as an object in key order, a binary as {"$binary":"<base64>"}; a double
// that JSON cannot hold as {"$double":"NaN"|"Infinity"|"-Infinity"}.
#pragma once

#include <jansson.h>

#include <string>

#include "cef/Values.h"

std::string JsonString(const CefString& s);
std::string ValueToJson(CefRefPtr<CefValue> v);
std::string ListToJson(CefRefPtr<CefListValue> l);
// Reading: an integer literal within 32 bits is an int, any other number a
// double; the two marker objects as above; anything else by its JSON type.
CefRefPtr<CefValue> JsonToValue(const json_t* v);
// Parses one JSON text (any value at the top); null with `error` set on failure.
json_t* ParseJson(const std::string& text, std::string& error);

std::string Base64Encode(const unsigned char* data, size_t n);
bool Base64Decode(const std::string& text, std::string& out);
