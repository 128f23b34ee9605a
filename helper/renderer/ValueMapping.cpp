/*
 * Converts values both ways between process messages and page script. Incoming values are switched
 * on their stored type, and the list and dictionary functions call each other until plain values
 * are reached. Outgoing values pass through V8ToMessageValue, which starts a fresh ScriptValuePath
 * and hands it down the recursion. That path is the shared state: it turns cycles, deep nesting
 * and overlong arrays into null, and it stays right only while each successful Enter is matched by
 * one Leave.
 */
#include "ValueMapping.h"

namespace quorvel::renderer {
namespace {

CefRefPtr<CefV8Value> DictionaryToV8(CefRefPtr<CefDictionaryValue> dict);

CefRefPtr<CefV8Value> ListToV8(CefRefPtr<CefListValue> list) {
  if (!list) return CefV8Value::CreateNull();
  const int size = static_cast<int>(list->GetSize());
  CefRefPtr<CefV8Value> array = CefV8Value::CreateArray(size);
  for (int i = 0; i < size; ++i) array->SetValue(i, ListEntryToV8(list, static_cast<size_t>(i)));
  return array;
}

CefRefPtr<CefV8Value> DictionaryEntryToV8(CefRefPtr<CefDictionaryValue> dict, const CefString& key) {
  switch (dict->GetType(key)) {
    case VTYPE_BOOL:
      return CefV8Value::CreateBool(dict->GetBool(key));
    case VTYPE_INT:
      return CefV8Value::CreateInt(dict->GetInt(key));
    case VTYPE_DOUBLE:
      return CefV8Value::CreateDouble(dict->GetDouble(key));
    case VTYPE_STRING:
      return CefV8Value::CreateString(dict->GetString(key));
    case VTYPE_DICTIONARY:
      return DictionaryToV8(dict->GetDictionary(key));
    case VTYPE_LIST:
      return ListToV8(dict->GetList(key));
    default:
      return CefV8Value::CreateNull();  // invalid, null, binary
  }
}

CefRefPtr<CefV8Value> DictionaryToV8(CefRefPtr<CefDictionaryValue> dict) {
  if (!dict) return CefV8Value::CreateNull();
  CefRefPtr<CefV8Value> object = CefV8Value::CreateObject(nullptr, nullptr);
  CefDictionaryValue::KeyList keys;
  dict->GetKeys(keys);
  for (const CefString& key : keys)
    object->SetValue(key, DictionaryEntryToV8(dict, key), V8_PROPERTY_ATTRIBUTE_NONE);
  return object;
}

}  // namespace

CefRefPtr<CefV8Value> ListEntryToV8(CefRefPtr<CefListValue> list, size_t index) {
  switch (list->GetType(index)) {
    case VTYPE_BOOL:
      return CefV8Value::CreateBool(list->GetBool(index));
    case VTYPE_INT:
      return CefV8Value::CreateInt(list->GetInt(index));
    case VTYPE_DOUBLE:
      return CefV8Value::CreateDouble(list->GetDouble(index));
    case VTYPE_STRING:
      return CefV8Value::CreateString(list->GetString(index));
    case VTYPE_DICTIONARY:
      return DictionaryToV8(list->GetDictionary(index));
    case VTYPE_LIST:
      return ListToV8(list->GetList(index));
    default:
      return CefV8Value::CreateNull();  // invalid, null, binary
  }
}

// A null list, or a start at or past the end, gives an empty result; a list of 3 with start 1
// gives entries 1 and 2.
CefV8ValueList ListTailToV8(CefRefPtr<CefListValue> list, size_t first) {
  CefV8ValueList values;
  if (!list) return values;
  for (size_t i = first; i < list->GetSize(); ++i) values.push_back(ListEntryToV8(list, i));
  return values;
}

namespace {

CefRefPtr<CefValue> V8ToMessageValueOn(CefRefPtr<CefV8Value> value, ScriptValuePath& path) {
  CefRefPtr<CefValue> result = CefValue::Create();
  if (!value || !value->IsValid() || value->IsNull()) {
    result->SetNull();
  } else if (value->IsBool()) {
    result->SetBool(value->GetBoolValue());
  } else if (value->IsInt()) {
    // Tested before double, so a number that passes both tests stays an int.
    result->SetInt(value->GetIntValue());
  } else if (value->IsDouble()) {
    result->SetDouble(value->GetDoubleValue());
  } else if (value->IsString()) {
    result->SetString(value->GetStringValue());
  } else if ((value->IsArray() || value->IsObject()) && !path.Enter(value)) {
    // Enter stored nothing here, so Leave is not called. For an array that contains itself, the
    // outer one becomes a list and the inner one a null.
    result->SetNull();
  } else if (value->IsArray()) {
    // Arrays count as objects too, so this branch must precede the object one.
    if (const std::optional<size_t> length = path.ArrayLength(value)) {
      CefRefPtr<CefListValue> list = CefListValue::Create();
      list->SetSize(*length);
      for (size_t i = 0; i < *length; ++i)
        list->SetValue(i, V8ToMessageValueOn(value->GetValue(static_cast<int>(i)), path));
      result->SetList(list);
    } else {
      result->SetNull();
    }
    // Also runs for a refused array, which Enter had already accepted. Leaving lets a value recur
    // as a sibling: in [x, x] both are converted in full.
    path.Leave();
  } else if (value->IsObject()) {
    CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
    std::vector<CefString> keys;
    value->GetKeys(keys);
    for (const CefString& key : keys) dict->SetValue(key, V8ToMessageValueOn(value->GetValue(key), path));
    result->SetDictionary(dict);
    path.Leave();
  } else {
    result->SetNull();  // undefined
  }
  return result;
}

}  // namespace

// Compares identity, not content, so equal but separate arrays may nest. With 64 ancestors held, a
// 65th level is refused.
bool ScriptValuePath::Enter(CefRefPtr<CefV8Value> value) {
  if (ancestors_.size() >= kMaxDepth) return false;
  for (const auto& ancestor : ancestors_)
    if (ancestor->IsSame(value)) return false;
  ancestors_.push_back(value);
  return true;
}

// Needs a matching successful Enter, since popping an empty vector is undefined.
void ScriptValuePath::Leave() { ancestors_.pop_back(); }

std::optional<size_t> ScriptValuePath::ArrayLength(CefRefPtr<CefV8Value> array) {
  // The engine reports lengths as int: one of 2^31 or more arrives negative.
  const int length = array->GetArrayLength();
  if (length < 0 || length > kMaxArrayLength) {
    // Not cleared again, so one refused array marks the whole path. Length 1000000 still passes,
    // 1000001 does not.
    refusedArray_ = true;
    return std::nullopt;
  }
  return static_cast<size_t>(length);
}

CefRefPtr<CefValue> V8ToMessageValue(CefRefPtr<CefV8Value> value) {
  ScriptValuePath path;
  return V8ToMessageValueOn(value, path);
}

}  // namespace quorvel::renderer
