// Builds without libpng: a placeholder picture is refused with the reason.
#include "picture.h"

namespace mvfx::output {

bool LoadPicture(const std::string& file, Picture*, std::string* pError) {
  *pError = "the picture " + file + " cannot be read: this build reads no PNG files";
  return false;
}

}  // namespace mvfx::output
