// Load-time entry of SarvoClientDll.
//
// The library is an ordinary import of the helper program, so this runs in
// every process that links it. Nothing of the engine may start here: the
// engine's modules start only when the host calls the engine's initialise
// entry point, on a thread it chooses, after the process has finished loading.

namespace {

__attribute__((constructor)) void SarvoClientDllLoad()
{
}

}  // namespace
