// The Deskpane shared library: the drawing engine's and the drawing board's
// archives linked whole. Its C entry points are declared in their headers
// (NewGifEncoder and DeleteGifEncoder in the engine's, DllCanUnloadNow,
// DllGetClassObject and GetFenUIPlugin in plugin/ComServer.h); this unit
// only gives the library an object of its own.
namespace deskpane {
// The library's build identity, readable with a debugger.
extern const char kLibraryName[];
const char kLibraryName[] = "Deskpane";
}  // namespace deskpane
