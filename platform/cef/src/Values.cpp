#include "cef/Values.h"

#include <cstring>

namespace {

// Containers keep their own copies of what is set into them.
CefRefPtr<CefValue> StoredCopy(CefRefPtr<CefValue> v) {
  CefRefPtr<CefValue> c = v ? v->Copy() : CefValue::Create();
  c->SetOwnedInternal(true);
  return c;
}

}  // namespace

// ---- CefValue ----

CefRefPtr<CefValue> CefValue::Create() { return new CefValue(); }

CefValueType CefValue::GetType() const {
  switch (data_.index()) {
    case 0: return VTYPE_NULL;
    case 1: return VTYPE_BOOL;
    case 2: return VTYPE_INT;
    case 3: return VTYPE_DOUBLE;
    case 4: return VTYPE_STRING;
    case 5: return VTYPE_BINARY;
    case 6: return VTYPE_DICTIONARY;
    case 7: return VTYPE_LIST;
  }
  return VTYPE_INVALID;
}

bool CefValue::GetBool() const { return data_.index() == 1 && std::get<1>(data_); }
int CefValue::GetInt() const { return data_.index() == 2 ? std::get<2>(data_) : 0; }
double CefValue::GetDouble() const {
  if (data_.index() == 3) return std::get<3>(data_);
  if (data_.index() == 2) return std::get<2>(data_);
  return 0;
}
CefString CefValue::GetString() const { return data_.index() == 4 ? std::get<4>(data_) : CefString(); }
CefRefPtr<CefBinaryValue> CefValue::GetBinary() const {
  return data_.index() == 5 ? std::get<5>(data_) : nullptr;
}
CefRefPtr<CefDictionaryValue> CefValue::GetDictionary() const {
  return data_.index() == 6 ? std::get<6>(data_) : nullptr;
}
CefRefPtr<CefListValue> CefValue::GetList() const { return data_.index() == 7 ? std::get<7>(data_) : nullptr; }

bool CefValue::SetNull() {
  if (readOnly_) return false;
  data_ = std::monostate();
  return true;
}
bool CefValue::SetBool(bool v) {
  if (readOnly_) return false;
  data_ = v;
  return true;
}
bool CefValue::SetInt(int v) {
  if (readOnly_) return false;
  data_ = v;
  return true;
}
bool CefValue::SetDouble(double v) {
  if (readOnly_) return false;
  data_ = v;
  return true;
}
bool CefValue::SetString(const CefString& v) {
  if (readOnly_) return false;
  data_ = v;
  return true;
}
bool CefValue::SetBinary(CefRefPtr<CefBinaryValue> v) {
  if (readOnly_ || !v) return false;
  CefRefPtr<CefBinaryValue> c = v->Copy();
  c->SetOwnedInternal(true);
  data_ = c;
  return true;
}
bool CefValue::SetDictionary(CefRefPtr<CefDictionaryValue> v) {
  if (readOnly_ || !v) return false;
  CefRefPtr<CefDictionaryValue> c = v->Copy();
  c->SetOwnedInternal(true);
  data_ = c;
  return true;
}
bool CefValue::SetList(CefRefPtr<CefListValue> v) {
  if (readOnly_ || !v) return false;
  CefRefPtr<CefListValue> c = v->Copy();
  c->SetOwnedInternal(true);
  data_ = c;
  return true;
}

void CefValue::SetReadOnlyInternal(bool readOnly) {
  readOnly_ = readOnly;
  if (auto d = GetDictionary()) d->SetReadOnlyInternal(readOnly);
  if (auto l = GetList()) l->SetReadOnlyInternal(readOnly);
}

CefRefPtr<CefValue> CefValue::Copy() const {
  CefRefPtr<CefValue> c = Create();
  switch (GetType()) {
    case VTYPE_BOOL: c->SetBool(GetBool()); break;
    case VTYPE_INT: c->SetInt(GetInt()); break;
    case VTYPE_DOUBLE: c->SetDouble(GetDouble()); break;
    case VTYPE_STRING: c->SetString(GetString()); break;
    case VTYPE_BINARY: c->SetBinary(GetBinary()); break;
    case VTYPE_DICTIONARY: c->SetDictionary(GetDictionary()); break;
    case VTYPE_LIST: c->SetList(GetList()); break;
    default: break;
  }
  return c;
}

bool CefValue::IsEqual(CefRefPtr<CefValue> that) const {
  if (!that || that->GetType() != GetType()) return false;
  switch (GetType()) {
    case VTYPE_NULL: return true;
    case VTYPE_BOOL: return GetBool() == that->GetBool();
    case VTYPE_INT: return GetInt() == that->GetInt();
    case VTYPE_DOUBLE: return GetDouble() == that->GetDouble();
    case VTYPE_STRING: return GetString() == that->GetString();
    case VTYPE_BINARY: return GetBinary()->IsEqual(that->GetBinary());
    case VTYPE_DICTIONARY: return GetDictionary()->IsEqual(that->GetDictionary());
    case VTYPE_LIST: return GetList()->IsEqual(that->GetList());
    default: return false;
  }
}

// ---- CefBinaryValue ----

CefRefPtr<CefBinaryValue> CefBinaryValue::Create(const void* data, size_t size) {
  CefRefPtr<CefBinaryValue> b = new CefBinaryValue();
  if (data && size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    b->bytes_.assign(p, p + size);
  }
  return b;
}

size_t CefBinaryValue::GetData(void* buffer, size_t buffer_size, size_t data_offset) const {
  if (!buffer || data_offset >= bytes_.size()) return 0;
  size_t n = std::min(buffer_size, bytes_.size() - data_offset);
  std::memcpy(buffer, bytes_.data() + data_offset, n);
  return n;
}

// ---- CefDictionaryValue ----

CefRefPtr<CefDictionaryValue> CefDictionaryValue::Create() { return new CefDictionaryValue(); }

bool CefDictionaryValue::IsEqual(CefRefPtr<CefDictionaryValue> that) const {
  if (!that || that->entries_.size() != entries_.size()) return false;
  for (const auto& [key, value] : entries_) {
    auto other = that->GetValue(key);
    if (!other || !value->IsEqual(other)) return false;
  }
  return true;
}

CefRefPtr<CefDictionaryValue> CefDictionaryValue::Copy(bool exclude_empty_children) const {
  CefRefPtr<CefDictionaryValue> c = Create();
  for (const auto& [key, value] : entries_) {
    if (exclude_empty_children) {
      if (value->GetType() == VTYPE_DICTIONARY && value->GetDictionary()->GetSize() == 0) continue;
      if (value->GetType() == VTYPE_LIST && value->GetList()->GetSize() == 0) continue;
    }
    c->Put(key, StoredCopy(value));
  }
  return c;
}

bool CefDictionaryValue::Clear() {
  if (readOnly_) return false;
  entries_.clear();
  index_.clear();
  return true;
}

bool CefDictionaryValue::HasKey(const CefString& key) const { return index_.count(key.str()) != 0; }

bool CefDictionaryValue::GetKeys(KeyList& keys) const {
  keys.clear();
  for (const auto& e : entries_) keys.push_back(e.first);
  return true;
}

bool CefDictionaryValue::Remove(const CefString& key) {
  if (readOnly_) return false;
  auto it = index_.find(key.str());
  if (it == index_.end()) return false;
  size_t pos = it->second;
  entries_.erase(entries_.begin() + static_cast<long>(pos));
  index_.erase(it);
  for (auto& [k, i] : index_)
    if (i > pos) --i;
  return true;
}

CefValueType CefDictionaryValue::GetType(const CefString& key) const {
  auto v = GetValue(key);
  return v ? v->GetType() : VTYPE_INVALID;
}

CefRefPtr<CefValue> CefDictionaryValue::GetValue(const CefString& key) const {
  auto it = index_.find(key.str());
  return it == index_.end() ? nullptr : entries_[it->second].second;
}

bool CefDictionaryValue::GetBool(const CefString& key) const {
  auto v = GetValue(key);
  return v && v->GetBool();
}
int CefDictionaryValue::GetInt(const CefString& key) const {
  auto v = GetValue(key);
  return v ? v->GetInt() : 0;
}
double CefDictionaryValue::GetDouble(const CefString& key) const {
  auto v = GetValue(key);
  return v ? v->GetDouble() : 0;
}
CefString CefDictionaryValue::GetString(const CefString& key) const {
  auto v = GetValue(key);
  return v ? v->GetString() : CefString();
}
CefRefPtr<CefBinaryValue> CefDictionaryValue::GetBinary(const CefString& key) const {
  auto v = GetValue(key);
  return v ? v->GetBinary() : nullptr;
}
CefRefPtr<CefDictionaryValue> CefDictionaryValue::GetDictionary(const CefString& key) const {
  auto v = GetValue(key);
  return v ? v->GetDictionary() : nullptr;
}
CefRefPtr<CefListValue> CefDictionaryValue::GetList(const CefString& key) const {
  auto v = GetValue(key);
  return v ? v->GetList() : nullptr;
}

// `stored` is always a fresh copy, writable throughout: making it writable
// again here walked the whole subtree at every level of a copy, which made
// copying a value nested n deep cost n^2 steps.
bool CefDictionaryValue::Put(const CefString& key, CefRefPtr<CefValue> stored) {
  if (readOnly_) return false;
  auto it = index_.find(key.str());
  if (it != index_.end()) {
    entries_[it->second].second = stored;
  } else {
    index_.emplace(key.str(), entries_.size());
    entries_.emplace_back(key, stored);
  }
  return true;
}

bool CefDictionaryValue::SetValue(const CefString& key, CefRefPtr<CefValue> value) {
  return Put(key, StoredCopy(value));
}
bool CefDictionaryValue::SetNull(const CefString& key) { return Put(key, StoredCopy(nullptr)); }
#define CEF_DICT_SETTER(Name, Type)                                   \
  bool CefDictionaryValue::Set##Name(const CefString& key, Type v) {  \
    CefRefPtr<CefValue> s = CefValue::Create();                       \
    if (!s->Set##Name(v)) return false;                               \
    s->SetOwnedInternal(true);                                        \
    return Put(key, s);                                               \
  }
CEF_DICT_SETTER(Bool, bool)
CEF_DICT_SETTER(Int, int)
CEF_DICT_SETTER(Double, double)
CEF_DICT_SETTER(String, const CefString&)
CEF_DICT_SETTER(Binary, CefRefPtr<CefBinaryValue>)
CEF_DICT_SETTER(Dictionary, CefRefPtr<CefDictionaryValue>)
CEF_DICT_SETTER(List, CefRefPtr<CefListValue>)
#undef CEF_DICT_SETTER

void CefDictionaryValue::SetReadOnlyInternal(bool readOnly) {
  readOnly_ = readOnly;
  for (auto& e : entries_) e.second->SetReadOnlyInternal(readOnly);
}

// ---- CefListValue ----

CefRefPtr<CefListValue> CefListValue::Create() { return new CefListValue(); }

bool CefListValue::IsEqual(CefRefPtr<CefListValue> that) const {
  if (!that || that->items_.size() != items_.size()) return false;
  for (size_t i = 0; i < items_.size(); ++i)
    if (!items_[i]->IsEqual(that->items_[i])) return false;
  return true;
}

CefRefPtr<CefListValue> CefListValue::Copy() const {
  CefRefPtr<CefListValue> c = Create();
  for (size_t i = 0; i < items_.size(); ++i) c->Put(i, StoredCopy(items_[i]));
  return c;
}

bool CefListValue::SetSize(size_t size) {
  if (readOnly_) return false;
  size_t old = items_.size();
  items_.resize(size);
  for (size_t i = old; i < size; ++i) items_[i] = StoredCopy(nullptr);
  return true;
}

bool CefListValue::Clear() {
  if (readOnly_) return false;
  items_.clear();
  return true;
}

bool CefListValue::Remove(size_t index) {
  if (readOnly_ || index >= items_.size()) return false;
  items_.erase(items_.begin() + static_cast<long>(index));
  return true;
}

CefValueType CefListValue::GetType(size_t index) const {
  return index < items_.size() ? items_[index]->GetType() : VTYPE_INVALID;
}
CefRefPtr<CefValue> CefListValue::GetValue(size_t index) const {
  return index < items_.size() ? items_[index] : nullptr;
}
bool CefListValue::GetBool(size_t index) const { return index < items_.size() && items_[index]->GetBool(); }
int CefListValue::GetInt(size_t index) const { return index < items_.size() ? items_[index]->GetInt() : 0; }
double CefListValue::GetDouble(size_t index) const {
  return index < items_.size() ? items_[index]->GetDouble() : 0;
}
CefString CefListValue::GetString(size_t index) const {
  return index < items_.size() ? items_[index]->GetString() : CefString();
}
CefRefPtr<CefBinaryValue> CefListValue::GetBinary(size_t index) const {
  return index < items_.size() ? items_[index]->GetBinary() : nullptr;
}
CefRefPtr<CefDictionaryValue> CefListValue::GetDictionary(size_t index) const {
  return index < items_.size() ? items_[index]->GetDictionary() : nullptr;
}
CefRefPtr<CefListValue> CefListValue::GetList(size_t index) const {
  return index < items_.size() ? items_[index]->GetList() : nullptr;
}

// `stored` is always a fresh, writable copy (see CefDictionaryValue::Put).
bool CefListValue::Put(size_t index, CefRefPtr<CefValue> stored) {
  if (readOnly_) return false;
  if (index >= items_.size()) SetSize(index + 1);
  items_[index] = stored;
  return true;
}

bool CefListValue::SetValue(size_t index, CefRefPtr<CefValue> value) { return Put(index, StoredCopy(value)); }
bool CefListValue::SetNull(size_t index) { return Put(index, StoredCopy(nullptr)); }
#define CEF_LIST_SETTER(Name, Type)                             \
  bool CefListValue::Set##Name(size_t index, Type v) {          \
    CefRefPtr<CefValue> s = CefValue::Create();                 \
    if (!s->Set##Name(v)) return false;                         \
    s->SetOwnedInternal(true);                                  \
    return Put(index, s);                                       \
  }
CEF_LIST_SETTER(Bool, bool)
CEF_LIST_SETTER(Int, int)
CEF_LIST_SETTER(Double, double)
CEF_LIST_SETTER(String, const CefString&)
CEF_LIST_SETTER(Binary, CefRefPtr<CefBinaryValue>)
CEF_LIST_SETTER(Dictionary, CefRefPtr<CefDictionaryValue>)
CEF_LIST_SETTER(List, CefRefPtr<CefListValue>)
#undef CEF_LIST_SETTER

void CefListValue::SetReadOnlyInternal(bool readOnly) {
  readOnly_ = readOnly;
  for (auto& v : items_) v->SetReadOnlyInternal(readOnly);
}
