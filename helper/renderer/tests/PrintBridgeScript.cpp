// Prints the bridge script, so it can be loaded into other script engines.
#include <cstdio>

#include "BridgeScript.h"

int main() {
  std::fputs(quorvel::renderer::BridgeScript().c_str(), stdout);
  return 0;
}
