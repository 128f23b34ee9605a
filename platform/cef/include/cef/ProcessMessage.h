// A process message: a name and an ordered argument list of typed values,
// exchanged between the renderer and the browser process. A received message
// and its arguments are read-only; Copy() gives a writable one.
#pragma once

#include "cef/CefString.h"
#include "cef/RefCounting.h"
#include "cef/Values.h"

enum cef_process_id_t {
  PID_BROWSER,
  PID_RENDERER,
};
using CefProcessId = cef_process_id_t;

class CefProcessMessage final : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefProcessMessage> Create(const CefString& name);

  bool IsValid() const { return true; }
  bool IsReadOnly() const { return readOnly_; }
  CefRefPtr<CefProcessMessage> Copy() const;
  CefString GetName() const { return name_; }
  CefRefPtr<CefListValue> GetArgumentList() const { return args_; }

  // Layer-internal: marks a received message (and its arguments) read-only.
  void SetReadOnlyInternal();

 private:
  CefProcessMessage() = default;
  CefString name_;
  CefRefPtr<CefListValue> args_;
  bool readOnly_ = false;
  IMPLEMENT_REFCOUNTING(CefProcessMessage);
};
