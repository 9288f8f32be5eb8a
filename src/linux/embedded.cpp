/*
 * Looks page scripts up by exact, case-sensitive name; the first match wins.
 */
#include "linux/embedded.h"

namespace kivo::embedded {

std::string_view page_script(std::string_view name) {
  for (const File& file : page_scripts()) {
    if (name == file.path) return file.data;
  }
  return {};
}

}  // namespace kivo::embedded
