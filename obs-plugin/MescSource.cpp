#include "MescSource.h"

#include <cstring>

namespace {

constexpr const char* kSourceId = "mesc_source";
constexpr const char* kNameKey = "MescRemoteInput";
constexpr const char* kDefaultLocale = "en-US";
constexpr uint32_t kDefaultWidth = 1280;
constexpr uint32_t kDefaultHeight = 720;

obs_module_t* g_module = nullptr;
lookup_t* g_lookup = nullptr;

// The module's text for `key`, or the key itself when no locale file has it.
const char* ModuleText(const char* key) {
  const char* text = key;
  text_lookup_getstr(g_lookup, key, &text);
  return text;
}

const char* GetName(void*) { return ModuleText(kNameKey); }

void Update(void* data, obs_data_t* settings) {
  auto* state = static_cast<MescSource*>(data);
  // The settings hold 64-bit integers; the state keeps the low 32 bits as
  // the type was declared with.
  state->width = static_cast<uint32_t>(obs_data_get_int(settings, "width"));
  state->height = static_cast<uint32_t>(obs_data_get_int(settings, "height"));
}

void Destroy(void* data) { bfree(data); }

uint32_t GetWidth(void* data) { return static_cast<MescSource*>(data)->width; }

uint32_t GetHeight(void* data) { return static_cast<MescSource*>(data)->height; }

obs_properties_t* GetProperties(void*) { return obs_properties_create(); }

void Show(void*) {}

void Hide(void*) {}

}  // namespace

void* MescSource::Create(obs_data_t* settings, obs_source_t* source) {
  auto* state = static_cast<MescSource*>(bmalloc(sizeof(MescSource)));
  std::memset(state, 0, sizeof(MescSource));
  state->source = source;
  state->width = kDefaultWidth;
  state->height = kDefaultHeight;
  Update(state, settings);
  return state;
}

void MescSource::GetDefaults(obs_data_t* settings) {
  obs_data_set_default_bool(settings, "unload", false);
  obs_data_set_default_int(settings, "width", kDefaultWidth);
  obs_data_set_default_int(settings, "height", kDefaultHeight);
}

// Not exported: libobs finds the module by its handle, the module finds its
// own files through this accessor.
obs_module_t* obs_current_module(void) { return g_module; }

void obs_module_set_pointer(obs_module_t* module) { g_module = module; }

uint32_t obs_module_ver(void) { return kMescModuleApiVersion; }

bool obs_module_load(void) {
  obs_source_info info = {};
  info.id = kSourceId;
  info.type = OBS_SOURCE_TYPE_INPUT;
  info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_ASYNC | OBS_SOURCE_DO_NOT_DUPLICATE;
  info.get_name = GetName;
  info.create = MescSource::Create;
  info.destroy = Destroy;
  info.get_width = GetWidth;
  info.get_height = GetHeight;
  info.get_defaults = MescSource::GetDefaults;
  info.get_properties = GetProperties;
  info.update = Update;
  info.show = Show;
  info.hide = Hide;
  // libobs copies the record, so a local one is enough.
  obs_register_source_s(&info, sizeof(struct obs_source_info));
  return true;
}

void obs_module_set_locale(const char* locale) {
  if (g_lookup) {
    text_lookup_destroy(g_lookup);
  }
  g_lookup = obs_module_load_locale(g_module, kDefaultLocale, locale);
}

void obs_module_free_locale(void) {
  text_lookup_destroy(g_lookup);
  g_lookup = nullptr;
}
