// Pictures that operation records name by the MD5 text of their path: the
// process-wide map from that identifier to a local file, and the request a
// window that can fetch missing files answers (the canvas window).
//
// The map is used on the canvas windows' thread.
#pragma once

#include <string>

namespace Operations {
class IOperation;
}

namespace deskpane {

// The local file registered under the identifier; empty when unknown.
std::u16string FindLocalPicture(const std::u16string& uniqueId);
// Adds or replaces the entry.
void RegisterLocalPicture(const std::u16string& uniqueId, const std::u16string& path);
void ClearLocalPictures();

class IPictureRequests {
 public:
  virtual ~IPictureRequests() = default;
  // Asks for the file of a picture that is not here; true when it will
  // come (message 1934 to the operation).
  virtual bool RequestResource(Operations::IOperation* operation, int flag, const std::u16string& uniqueId,
                               const std::u16string& path) = 0;
  bool RequestPictureFile(Operations::IOperation* operation, int flag, const std::u16string& uniqueId,
                          const std::u16string& path) {
    return RequestResource(operation, flag, uniqueId, path);
  }
  // Forgets the pictures waiting for their files; a page calls it when it
  // clears its drawing.
  virtual void ClearWaitingPictures() {}
};

}  // namespace deskpane
