// Typed values carried by process messages: null, bool, int (32-bit), double,
// string (UTF-16), binary, dictionary (string keys, kept in insertion order;
// setting an existing key keeps its place) and list.
//
// Containers store a deep copy of any value, list, dictionary or binary that
// is set into them; getting a list or dictionary back returns a reference to
// the stored one, so changes through it change the container. Setting beyond
// the end of a list pads it with nulls. Values of a received message are
// read-only: setters on them fail (return false); Copy() gives a writable copy.
// Not thread-safe: one thread at a time.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "cef/CefString.h"
#include "cef/RefCounting.h"

enum cef_value_type_t {
  VTYPE_INVALID = 0,
  VTYPE_NULL,
  VTYPE_BOOL,
  VTYPE_INT,
  VTYPE_DOUBLE,
  VTYPE_STRING,
  VTYPE_BINARY,
  VTYPE_DICTIONARY,
  VTYPE_LIST,
};
using CefValueType = cef_value_type_t;

class CefBinaryValue;
class CefDictionaryValue;
class CefListValue;

class CefValue final : public virtual CefBaseRefCounted {
 public:
  // A new value of type null.
  static CefRefPtr<CefValue> Create();

  bool IsValid() const { return true; }
  bool IsOwned() const { return owned_; }
  bool IsReadOnly() const { return readOnly_; }
  bool IsSame(CefRefPtr<CefValue> that) const { return that.get() == this; }
  // Deep equality of type and content.
  bool IsEqual(CefRefPtr<CefValue> that) const;
  CefRefPtr<CefValue> Copy() const;

  CefValueType GetType() const;
  bool GetBool() const;      // false unless bool
  int GetInt() const;        // 0 unless int
  double GetDouble() const;  // the number for double or int, else 0
  CefString GetString() const;
  CefRefPtr<CefBinaryValue> GetBinary() const;
  CefRefPtr<CefDictionaryValue> GetDictionary() const;
  CefRefPtr<CefListValue> GetList() const;

  bool SetNull();
  bool SetBool(bool value);
  bool SetInt(int value);
  bool SetDouble(double value);
  bool SetString(const CefString& value);
  bool SetBinary(CefRefPtr<CefBinaryValue> value);
  bool SetDictionary(CefRefPtr<CefDictionaryValue> value);
  bool SetList(CefRefPtr<CefListValue> value);

  // Layer-internal: marks a value as stored in a container / received.
  void SetOwnedInternal(bool owned) { owned_ = owned; }
  void SetReadOnlyInternal(bool readOnly);

 private:
  CefValue() = default;
  using Data = std::variant<std::monostate, bool, int, double, CefString, CefRefPtr<CefBinaryValue>,
                            CefRefPtr<CefDictionaryValue>, CefRefPtr<CefListValue>>;
  Data data_;
  bool owned_ = false;
  bool readOnly_ = false;
  IMPLEMENT_REFCOUNTING(CefValue);
};

class CefBinaryValue final : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefBinaryValue> Create(const void* data, size_t size);

  bool IsValid() const { return true; }
  bool IsOwned() const { return owned_; }
  bool IsSame(CefRefPtr<CefBinaryValue> that) const { return that.get() == this; }
  bool IsEqual(CefRefPtr<CefBinaryValue> that) const { return that && that->bytes_ == bytes_; }
  CefRefPtr<CefBinaryValue> Copy() const { return Create(bytes_.data(), bytes_.size()); }
  size_t GetSize() const { return bytes_.size(); }
  // Copies up to buffer_size bytes from data_offset; returns the count copied.
  size_t GetData(void* buffer, size_t buffer_size, size_t data_offset) const;
  const void* GetRawData() const { return bytes_.data(); }

  void SetOwnedInternal(bool owned) { owned_ = owned; }

 private:
  CefBinaryValue() = default;
  std::vector<unsigned char> bytes_;
  bool owned_ = false;
  IMPLEMENT_REFCOUNTING(CefBinaryValue);
};

class CefDictionaryValue final : public virtual CefBaseRefCounted {
 public:
  using KeyList = std::vector<CefString>;

  static CefRefPtr<CefDictionaryValue> Create();

  bool IsValid() const { return true; }
  bool IsOwned() const { return owned_; }
  bool IsReadOnly() const { return readOnly_; }
  bool IsSame(CefRefPtr<CefDictionaryValue> that) const { return that.get() == this; }
  bool IsEqual(CefRefPtr<CefDictionaryValue> that) const;
  CefRefPtr<CefDictionaryValue> Copy(bool exclude_empty_children = false) const;

  size_t GetSize() const { return entries_.size(); }
  bool Clear();
  bool HasKey(const CefString& key) const;
  // The keys in insertion order.
  bool GetKeys(KeyList& keys) const;
  bool Remove(const CefString& key);
  CefValueType GetType(const CefString& key) const;  // VTYPE_INVALID when absent
  CefRefPtr<CefValue> GetValue(const CefString& key) const;
  bool GetBool(const CefString& key) const;
  int GetInt(const CefString& key) const;
  double GetDouble(const CefString& key) const;
  CefString GetString(const CefString& key) const;
  CefRefPtr<CefBinaryValue> GetBinary(const CefString& key) const;
  CefRefPtr<CefDictionaryValue> GetDictionary(const CefString& key) const;
  CefRefPtr<CefListValue> GetList(const CefString& key) const;

  bool SetValue(const CefString& key, CefRefPtr<CefValue> value);
  bool SetNull(const CefString& key);
  bool SetBool(const CefString& key, bool value);
  bool SetInt(const CefString& key, int value);
  bool SetDouble(const CefString& key, double value);
  bool SetString(const CefString& key, const CefString& value);
  bool SetBinary(const CefString& key, CefRefPtr<CefBinaryValue> value);
  bool SetDictionary(const CefString& key, CefRefPtr<CefDictionaryValue> value);
  bool SetList(const CefString& key, CefRefPtr<CefListValue> value);

  void SetOwnedInternal(bool owned) { owned_ = owned; }
  void SetReadOnlyInternal(bool readOnly);

 private:
  CefDictionaryValue() = default;
  bool Put(const CefString& key, CefRefPtr<CefValue> stored);
  std::vector<std::pair<CefString, CefRefPtr<CefValue>>> entries_;
  std::unordered_map<std::u16string, size_t> index_;
  bool owned_ = false;
  bool readOnly_ = false;
  IMPLEMENT_REFCOUNTING(CefDictionaryValue);
};

class CefListValue final : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefListValue> Create();

  bool IsValid() const { return true; }
  bool IsOwned() const { return owned_; }
  bool IsReadOnly() const { return readOnly_; }
  bool IsSame(CefRefPtr<CefListValue> that) const { return that.get() == this; }
  bool IsEqual(CefRefPtr<CefListValue> that) const;
  CefRefPtr<CefListValue> Copy() const;

  // Grows with nulls or cuts the list.
  bool SetSize(size_t size);
  size_t GetSize() const { return items_.size(); }
  bool Clear();
  bool Remove(size_t index);
  CefValueType GetType(size_t index) const;  // VTYPE_INVALID past the end
  CefRefPtr<CefValue> GetValue(size_t index) const;
  bool GetBool(size_t index) const;
  int GetInt(size_t index) const;
  double GetDouble(size_t index) const;
  CefString GetString(size_t index) const;
  CefRefPtr<CefBinaryValue> GetBinary(size_t index) const;
  CefRefPtr<CefDictionaryValue> GetDictionary(size_t index) const;
  CefRefPtr<CefListValue> GetList(size_t index) const;

  bool SetValue(size_t index, CefRefPtr<CefValue> value);
  bool SetNull(size_t index);
  bool SetBool(size_t index, bool value);
  bool SetInt(size_t index, int value);
  bool SetDouble(size_t index, double value);
  bool SetString(size_t index, const CefString& value);
  bool SetBinary(size_t index, CefRefPtr<CefBinaryValue> value);
  bool SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> value);
  bool SetList(size_t index, CefRefPtr<CefListValue> value);

  void SetOwnedInternal(bool owned) { owned_ = owned; }
  void SetReadOnlyInternal(bool readOnly);

 private:
  CefListValue() = default;
  bool Put(size_t index, CefRefPtr<CefValue> stored);
  std::vector<CefRefPtr<CefValue>> items_;
  bool owned_ = false;
  bool readOnly_ = false;
  IMPLEMENT_REFCOUNTING(CefListValue);
};
