// One node of a page's `quorvel` namespace tree. Each namespace of the API
// table becomes a node and a script object; each method a script function
// whose handler is the node that owns it. Execute carries out every call:
// it records a trailing callback, applies the page access rule, and either
// hands the call to the node's native dispatcher or relays it to the browser
// process.
//
// Ownership: the renderer process handler holds the root per frame key; a
// node holds its children; script functions hold their node. A child keeps
// no counted reference to its parent, so a dropped tree is freed once its
// context's functions are gone. Renderer thread only.
#pragma once

#include <rapidjson/document.h>

#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include "cef/Browser.h"
#include "cef/V8.h"

namespace quorvel::renderer {

class NativeDispatcher;

class BridgeV8Handler : public CefV8Handler {
 public:
  // The root, for a page's browser and main frame.
  BridgeV8Handler(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame);
  // A child named `name` under `parent`.
  BridgeV8Handler(const std::string& name, BridgeV8Handler* parent);
  ~BridgeV8Handler() override;

  // Root only: names the root "quorvel" and binds the API table.
  void InitializeRoot();
  // Parses a namespace's JSON text and builds the method set and children.
  void BindApiTable(const std::string& text);
  // The same from a namespace's value already parsed.
  void BindApiValue(const rapidjson::Value& table);
  // Fills a script object with this node's functions, then its namespaces.
  void BindToScriptObject(CefRefPtr<CefV8Value> object);

  // CefV8Handler
  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override;

  const std::string& name() const { return name_; }
  const std::string& path() const { return path_; }
  bool isRoot() const { return isRoot_; }
  const std::set<std::string>& methodNames() const { return methodNames_; }
  const std::set<std::string>& namespaceNames() const { return namespaceNames_; }
  CefRefPtr<BridgeV8Handler> child(const std::string& name) const;
  CefRefPtr<CefBrowser> browser() const { return browser_; }
  CefRefPtr<CefFrame> frame() const { return frame_; }

  // Nodes alive in the process (a dropped tree must bring this back down).
  static int LiveCount();

  BridgeV8Handler(const BridgeV8Handler&) = delete;
  BridgeV8Handler& operator=(const BridgeV8Handler&) = delete;

 private:
  void BindMembers();

  CefRefPtr<CefBrowser> browser_;
  CefRefPtr<CefFrame> frame_;
  bool isRoot_;
  std::string name_;
  std::string path_;
  rapidjson::Document document_;
  std::set<std::string> namespaceNames_;
  std::set<std::string> methodNames_;
  std::unordered_map<std::string, CefRefPtr<BridgeV8Handler>> children_;
  int relayTag_ = 0;
  CefRefPtr<NativeDispatcher> dispatcher_;

  IMPLEMENT_REFCOUNTING(BridgeV8Handler);
};

}  // namespace quorvel::renderer
