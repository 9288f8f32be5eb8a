// The page scripts the runtime carries: one generated source shared by
// every app. What differs from one app to another is its payload
// (core/payload.h, read by linux/packed.h).
#pragma once

#include <span>
#include <string_view>

#include "core/embedded.h"

namespace kivo::embedded {

std::span<const File> page_scripts();

// The page script with the given file name ("bridge.js"); empty when absent.
std::string_view page_script(std::string_view name);

}  // namespace kivo::embedded
