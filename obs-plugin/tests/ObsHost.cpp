// Loads the built mesc-source module into the real libobs and checks what
// libobs sees of the mesc_source type, one line per check. libobs opens the
// X display when it starts, and applies a video source's settings on its
// video thread, which needs OpenGL: CTest runs this under xvfb-run, with
// Mesa's software renderer behind libobs-opengl.
//
// Usage: obshost <module .so> <module data folder>
// The data folder is copied to a temporary folder first, so that the check
// of the untranslated name can remove the locale file without touching the
// build tree.
#include <obs-module.h>
#include <obs.h>
#include <util/base.h>
#include <obs-nix-platform.h>
#include <util/bmem.h>

#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kId = "mesc_source";
constexpr const char* kLocaleName = "Quorvel Meeting Feed";

int g_failures = 0;
std::vector<std::string> g_errorLines;

void Check(bool ok, const std::string& what, const std::string& detail = {}) {
  std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
  std::fflush(stdout);
  if (!ok) {
    ++g_failures;
  }
}

template <typename T>
void CheckEq(const T& got, const T& want, const std::string& what) {
  Check(got == want, what, got == want ? std::string{} : "got " + std::to_string(got) + ", want " + std::to_string(want));
}

void CheckText(const char* got, const std::string& want, const std::string& what) {
  const std::string text = got ? got : "(null)";
  Check(text == want, what, text == want ? std::string{} : "got \"" + text + "\", want \"" + want + "\"");
}

// Keeps libobs's own log visible and remembers its error lines: the run must
// end without one.
void LogHandler(int level, const char* format, va_list args, void*) {
  char line[4096];
  std::vsnprintf(line, sizeof(line), format, args);
  std::fprintf(stderr, "libobs[%d]: %s\n", level, line);
  if (level <= LOG_ERROR) {
    g_errorLines.emplace_back(line);
  }
}

// libobs applies a video source's new settings on the next video tick and
// then signals "update"; the host waits for that signal, not for time.
struct UpdateWaiter {
  std::mutex mutex;
  std::condition_variable changed;
  long updates = 0;

  static void OnUpdate(void* data, calldata_t*) {
    auto* self = static_cast<UpdateWaiter*>(data);
    std::lock_guard<std::mutex> lock(self->mutex);
    ++self->updates;
    self->changed.notify_all();
  }

  // Applies `settings` and returns once libobs has passed them to the source.
  bool Update(obs_source_t* source, obs_data_t* settings) {
    std::unique_lock<std::mutex> lock(mutex);
    const long before = updates;
    lock.unlock();
    obs_source_update(source, settings);
    lock.lock();
    // A generous bound: a hung video thread fails the check instead of the
    // whole run hanging until CTest's timeout.
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return updates > before; });
  }
};

bool StartVideo() {
  obs_video_info video = {};
  video.graphics_module = "libobs-opengl";
  video.fps_num = 30;
  video.fps_den = 1;
  video.base_width = video.output_width = 64;
  video.base_height = video.output_height = 64;
  video.output_format = VIDEO_FORMAT_RGBA;
  video.gpu_conversion = true;
  video.colorspace = VIDEO_CS_709;
  video.range = VIDEO_RANGE_PARTIAL;
  video.scale_type = OBS_SCALE_BILINEAR;
  const int result = obs_reset_video(&video);
  CheckEq(result, OBS_VIDEO_SUCCESS, "obs_reset_video with libobs-opengl");
  return result == OBS_VIDEO_SUCCESS;
}

void CheckInstances() {
  obs_source_t* source = obs_source_create(kId, "m", nullptr, nullptr);
  Check(source != nullptr, "obs_source_create(\"mesc_source\")");
  if (!source) {
    return;
  }
  UpdateWaiter waiter;
  signal_handler_t* signals = obs_source_get_signal_handler(source);
  signal_handler_connect(signals, "update", UpdateWaiter::OnUpdate, &waiter);
  CheckEq(obs_source_get_width(source), 1280u, "new source width");
  CheckEq(obs_source_get_height(source), 720u, "new source height");

  struct Case {
    long long width, height;
    uint32_t wantWidth, wantHeight;
    const char* what;
  };
  // The state keeps the low 32 bits of OBS's 64-bit setting integers.
  const Case cases[] = {
      {640, 480, 640, 480, "after update to 640x480"},
      {1920, 1080, 1920, 1080, "after update to 1920x1080"},
      {0x100000280LL, 0x1000001E0LL, 640, 480, "after update with values past 32 bits"},
  };
  for (const Case& c : cases) {
    obs_data_t* settings = obs_data_create();
    obs_data_set_int(settings, "width", c.width);
    obs_data_set_int(settings, "height", c.height);
    Check(waiter.Update(source, settings), std::string("libobs applied the update ") + c.what);
    obs_data_release(settings);
    CheckEq(obs_source_get_width(source), c.wantWidth, std::string("width ") + c.what);
    CheckEq(obs_source_get_height(source), c.wantHeight, std::string("height ") + c.what);
  }

  obs_properties_t* properties = obs_source_properties(source);
  Check(properties != nullptr, "obs_source_properties gives a list");
  Check(properties && obs_properties_first(properties) == nullptr, "the property list is empty");
  obs_properties_destroy(properties);

  // Do-not-duplicate: a duplicate is the same source with one more reference.
  obs_source_t* duplicate = obs_source_duplicate(source, "m copy", false);
  Check(duplicate == source, "obs_source_duplicate returns the source itself");
  obs_source_release(duplicate);

  signal_handler_disconnect(signals, "update", UpdateWaiter::OnUpdate, &waiter);
  obs_source_release(source);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <module .so> <module data folder>\n", argv[0]);
    return 2;
  }
  const fs::path modulePath = fs::absolute(argv[1]);
  std::string tempTemplate = (fs::temp_directory_path() / "obshost.XXXXXX").string();
  if (!mkdtemp(tempTemplate.data())) {
    std::perror("mkdtemp");
    return 2;
  }
  const fs::path tempDir = tempTemplate;
  const fs::path dataDir = tempDir / "data";
  std::error_code ec;
  fs::copy(argv[2], dataDir, fs::copy_options::recursive, ec);
  if (ec) {
    std::fprintf(stderr, "cannot copy %s: %s\n", argv[2], ec.message().c_str());
    fs::remove_all(tempDir, ec);
    return 2;
  }

  base_set_log_handler(LogHandler, nullptr);
  Display* display = XOpenDisplay(nullptr);
  Check(display != nullptr, "XOpenDisplay");
  if (!display) {
    fs::remove_all(tempDir, ec);
    return 1;
  }
  obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
  obs_set_nix_platform_display(display);
  const bool started = obs_startup("en-US", nullptr, nullptr);
  Check(started, "obs_startup(\"en-US\")");
  if (!started || !StartVideo()) {
    obs_shutdown();
    XCloseDisplay(display);
    fs::remove_all(tempDir, ec);
    return 1;
  }

  obs_module_t* module = nullptr;
  const int openResult = obs_open_module(&module, modulePath.c_str(), dataDir.c_str());
  CheckEq(openResult, MODULE_SUCCESS, "obs_open_module");
  const bool initialised = openResult == MODULE_SUCCESS && obs_init_module(module);
  Check(initialised, "obs_init_module");
  if (initialised) {
    CheckEq(obs_get_source_output_flags(kId), static_cast<uint32_t>(0x85), "output flags");
    CheckText(obs_source_get_display_name(kId), kLocaleName, "display name from the locale file");

    obs_data_t* defaults = obs_get_source_defaults(kId);
    Check(defaults != nullptr, "obs_get_source_defaults");
    if (defaults) {
      CheckEq(obs_data_get_int(defaults, "width"), 1280LL, "default width");
      CheckEq(obs_data_get_int(defaults, "height"), 720LL, "default height");
      Check(obs_data_has_default_value(defaults, "unload") && !obs_data_get_bool(defaults, "unload"),
            "default unload is false");
      obs_data_release(defaults);
    }

    CheckInstances();

    // Without its locale file the module names the type by the key.
    fs::remove(dataDir / "locale" / "en-US.ini", ec);
    obs_set_locale("en-US");
    CheckText(obs_source_get_display_name(kId), "MescRemoteInput", "display name without a locale file");
  }

  obs_shutdown();
  XCloseDisplay(display);
  // The module allocates only through libobs's allocator, which counts every
  // block: none may be left once libobs has shut down.
  CheckEq(bnum_allocs(), 0L, "libobs allocations after obs_shutdown");
  Check(g_errorLines.empty(), "no error line from libobs",
        g_errorLines.empty() ? std::string{} : g_errorLines.front());
  fs::remove_all(tempDir, ec);
  std::printf("%s\n", g_failures ? "FAILED" : "PASSED");
  return g_failures ? 1 : 0;
}
