// A renderer sub-process with the bridge and nothing else of the helper's
// start-up, for the tests that drive it through the browser-process stand-in.
#include "RendererApp.h"
#include "cef/App.h"

int main(int argc, char** argv) {
  CefMainArgs args(argc, argv);
  CefRefPtr<quorvel::renderer::RendererApp> app = new quorvel::renderer::RendererApp();
  return CefExecuteProcess(args, app.get(), nullptr);
}
