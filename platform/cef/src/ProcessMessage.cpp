/*
 * Builds named messages with an argument list, copies both parts into a new message, and marks a
 * message and its arguments read-only together.
 */
#include "cef/ProcessMessage.h"

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) {
  CefRefPtr<CefProcessMessage> m = new CefProcessMessage();
  m->name_ = name;
  m->args_ = CefListValue::Create();
  return m;
}

CefRefPtr<CefProcessMessage> CefProcessMessage::Copy() const {
  CefRefPtr<CefProcessMessage> m = Create(name_);
  m->args_ = args_->Copy();
  return m;
}

void CefProcessMessage::SetReadOnlyInternal() {
  readOnly_ = true;
  args_->SetReadOnlyInternal(true);
}
