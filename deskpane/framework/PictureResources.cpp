// The picture identifier map (see PictureResources.h).
#include "PictureResources.h"

#include <map>

namespace deskpane {

namespace {
std::map<std::u16string, std::u16string>& LocalPictures() {
  static std::map<std::u16string, std::u16string> map;
  return map;
}
}  // namespace

std::u16string FindLocalPicture(const std::u16string& uniqueId) {
  auto found = LocalPictures().find(uniqueId);
  return found == LocalPictures().end() ? std::u16string() : found->second;
}

void RegisterLocalPicture(const std::u16string& uniqueId, const std::u16string& path) {
  LocalPictures()[uniqueId] = path;
}

void ClearLocalPictures() { LocalPictures().clear(); }

}  // namespace deskpane
