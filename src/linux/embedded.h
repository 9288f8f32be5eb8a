// What the executable carries: the three documents, packaged local pages and
// icons of the app it was packed as (its payload, see linux/packed.h), and
// the page scripts (one generated source shared by every app).
#pragma once

#include <span>
#include <string_view>

#include "core/embedded.h"

namespace kivo::embedded {

// A square PNG icon of the app.
struct IconImage {
  unsigned size;  // width and height in pixels
  std::string_view png;
};

struct Documents {
  std::string_view kivo_json;
  std::string_view app_json;
  std::string_view capability_json;
  std::span<const File> local_pages;
  std::span<const IconImage> icons;
};

std::span<const File> page_scripts();

// The page script with the given file name ("bridge.js"); empty when absent.
std::string_view page_script(std::string_view name);

}  // namespace kivo::embedded
