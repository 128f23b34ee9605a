// What every record-writing call shares: the hosts' flat property text,
// the global and session properties the host sets once, and the last step
// of every record task that lays them into the record.
#pragma once

#include <mutex>
#include <string>

#include "KqRecord.h"

// "k*F*v#L#k2*F*v2": items split at "#L#", key and value at "*F*". Empty
// items and items without exactly one "*F*" are ignored; the first value
// of a key wins. A null text gives an empty table.
KqPC::PropertyMap ParseArgs(const char* text);

// The host's global properties (laid under every record's fields) and
// session properties (appended to every record's RESERVES). Every access
// takes the store's lock; any thread.
class PropertyStore {
 public:
  static PropertyStore* Instance();

  // Inserts unless the key is present: a host changes a value by removing
  // the key first.
  void SetGlobal(const std::string& key, const std::string& value);
  // The value, empty when the key is absent; an absent key is not added
  // (a look-up must not give later records a property the host never set).
  std::string GetGlobal(const std::string& key);
  void RemoveGlobal(const std::string& key);
  KqPC::PropertyMap GlobalCopy();
  // Inserts unless the key is present.
  void UpdateSession(const std::string& key, const std::string& value);
  KqPC::PropertyMap SessionCopy();

 private:
  PropertyStore() = default;
  std::mutex lock_;
  KqPC::PropertyMap globalProperties_;
  KqPC::PropertyMap sessionProperties_;
};

// RESERVES (inserted empty when missing) followed by the session
// properties' text, with a comma between when it held something.
void ExtendReserves(KqPC::PropertyMap& properties);

// The record with the session properties appended to RESERVES, over a copy
// of the global properties, RECORD_TIMESTAMP filled when empty, handed to
// the core.
void CommitRecord(KqPC::PropertyMap properties);
