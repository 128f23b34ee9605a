// Protected engine operations shared by the script sources. Each runs its
// engine calls inside a protected call, so an error thrown by page code
// (a getter, a proxy trap, a frozen object) comes back as a false result
// instead of a long jump through C++ frames.
#pragma once

#include <duktape.h>

#include <string>

namespace cefstandin::engine {

// Hidden property names (never visible to scripts).
#define CEFSTANDIN_HIDDEN(name) DUK_HIDDEN_SYMBOL(name)

// obj[key] -> pushes the value (or, on failure, the error) ; true on success.
bool GetProp(duk_context* ctx, duk_idx_t obj, const std::string& key);
bool GetPropIndex(duk_context* ctx, duk_idx_t obj, duk_uarridx_t index);
// Defines obj[key] = value at the top (popped) with the given duk_def_prop flags.
bool DefProp(duk_context* ctx, duk_idx_t obj, const std::string& key, duk_uint_t flags);
// obj[index] = value at the top (popped), an ordinary assignment.
bool PutPropIndex(duk_context* ctx, duk_idx_t obj, duk_uarridx_t index);
bool HasProp(duk_context* ctx, duk_idx_t obj, const std::string& key, bool& has);
bool DelProp(duk_context* ctx, duk_idx_t obj, const std::string& key);
// Pushes an array of the own enumerable string keys of obj.
bool OwnKeys(duk_context* ctx, duk_idx_t obj);
// String(value) without throwing (a failing toString gives a fixed text).
std::string SafeToString(duk_context* ctx, duk_idx_t idx);
// Reads a plain string from an object property without throwing ("" if absent).
std::string StringProp(duk_context* ctx, duk_idx_t obj, const char* key);
double NumberProp(duk_context* ctx, duk_idx_t obj, const char* key);

}  // namespace cefstandin::engine
