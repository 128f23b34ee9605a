#include "KqModule.h"

namespace Kq::Common {

// No module registry exists in this system, so construction and destruction
// have nobody to offer the module to.
Module::Module() = default;
Module::~Module() = default;

int Module::Init(int, const void*) { return 0; }
int Module::Uninit() { return 0; }
int Module::Start() { return 0; }
int Module::Stop(int) { return 0; }
int Module::Run() { return 0; }
int Module::Resume() { return 0; }

void Module::SetName(const char* text) {
  if (!text || text[0] == '\0')
    name_.clear();
  else
    name_ = text;
}

const char* Module::Name() const { return name_.c_str(); }
int Module::State() const { return state_.load(); }
void Module::SetState(int value) { state_.store(value); }
int Module::Kind() const { return kind_; }
void Module::SetKind(int value) { kind_ = value; }
int Module::ConstantQuery() const { return 40; }

}  // namespace Kq::Common
