// A file compiled into an executable as a byte array (cmake/Embed.cmake):
// the runtime's page scripts, the packer's templates.
#pragma once

#include <span>
#include <string_view>

namespace kivo::embedded {

struct File {
  const char* path;  // relative path or file name; nullptr ends a table
  std::string_view data;
};

}  // namespace kivo::embedded
