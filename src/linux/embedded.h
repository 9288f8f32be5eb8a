// What the executable carries: the three documents and packaged local pages
// of the app it was built for (one generated source per app), and the page
// scripts (one generated source shared by every app).
#pragma once

#include <span>
#include <string_view>

namespace kivo::embedded {

struct File {
  const char* path;  // relative path or script file name; nullptr ends a table
  std::string_view data;
};

struct Documents {
  std::string_view kivo_json;
  std::string_view app_json;
  std::string_view capability_json;
  std::span<const File> local_pages;
};

const Documents& documents();
std::span<const File> page_scripts();

// The page script with the given file name ("bridge.js"); empty when absent.
std::string_view page_script(std::string_view name);

}  // namespace kivo::embedded
