// The download commands: `download_file` (fetch a file into the download
// directory, with toasts in the calling page) and `reveal_download` (show
// the last finished one in the file manager). Rows of the page-call table
// (page_calls.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/page_calls.h"
#include "core/result.h"

namespace kivo {

// The `params` argument of download_file.
struct DownloadFileParams {
  std::string url;
  std::string filename;
  std::optional<std::string> language;
  std::optional<std::string> user_agent;
  std::optional<std::string> page_url;
};

// Fails with the shell's argument texts ("invalid args `params` for command
// `download_file`: missing field `url`").
Result<DownloadFileParams> read_download_params(const Json& args);

// Both settle `reply` exactly once, possibly later from the UI thread.
void run_download_file(CallContext& call, const Json& args, const Reply& reply);
void run_reveal_download(CallContext& call, const Json& args, const Reply& reply);

}  // namespace kivo
