#include "core/download_command.h"

#include "core/utf8.h"

#include <utility>

#include "core/download.h"
#include "core/download_transfer.h"

namespace kivo {
namespace {

constexpr std::string_view kCommand = "download_file";

Error params_error(const std::string& reason) {
  return fail("invalid args `params` for command `" + std::string(kCommand) + "`: " + reason);
}

// A field of `params`; null counts as absent, as for every optional field
// of the page's calls.
Result<std::optional<std::string>> read_field(const Json& params, const char* key, bool required) {
  auto it = params.find(key);
  if (it == params.end() || it->is_null()) {
    if (required) return params_error(std::string("missing field `") + key + "`");
    return std::optional<std::string>();
  }
  if (!it->is_string()) {
    return params_error("invalid type: " + describe_json_value(*it) + ", expected a string");
  }
  return std::optional<std::string>(it->get<std::string>());
}

// Shows one of the download messages in a page, in the call's language.
class Toasts {
 public:
  Toasts(CommandHost& host, std::string label, Language language)
      : host_(host), label_(std::move(label)), language_(language) {}

  void show(DownloadMessage message) const {
    host_.show_toast(label_, toast_script(download_message(message, language_), std::nullopt));
  }
  void show_saved() const {
    host_.show_toast(label_, toast_script(download_message(DownloadMessage::SavedReveal, language_),
                                          kRevealAction));
  }

 private:
  CommandHost& host_;
  std::string label_;
  Language language_;
};

}  // namespace

Result<DownloadFileParams> read_download_params(const Json& args) {
  auto it = args.is_object() ? args.find("params") : args.end();
  if (!args.is_object() || it == args.end() || it->is_null()) {
    return params_error("missing field `params`");
  }
  if (!it->is_object()) {
    return params_error("invalid type: " + describe_json_value(*it) +
                        ", expected struct DownloadFileParams");
  }
  DownloadFileParams params;
  const struct {
    const char* key;
    bool required;
    std::optional<std::string>* optional;
    std::string* value;
  } fields[] = {
      {"url", true, nullptr, &params.url},
      {"filename", true, nullptr, &params.filename},
      {"language", false, &params.language, nullptr},
      {"user_agent", false, &params.user_agent, nullptr},
      {"page_url", false, &params.page_url, nullptr},
  };
  for (const auto& field : fields) {
    Result<std::optional<std::string>> value = read_field(*it, field.key, field.required);
    if (!value) return fail(value.error());
    if (field.value) *field.value = std::move(**value);
    if (field.optional) *field.optional = std::move(*value);
  }
  return params;
}

void run_download_file(CommandHost& host, std::string_view label, const Json& args,
                       const Reply& reply) {
  Result<DownloadFileParams> params = read_download_params(args);
  if (!params) {
    reply(fail(params.error()));
    return;
  }
  const Toasts toasts(host, std::string(label), message_language(params->language));
  toasts.show(DownloadMessage::Start);

  Result<std::filesystem::path> dir = host.download_directory();
  if (!dir) {
    toasts.show(DownloadMessage::CannotSave);
    reply(fail(dir.error()));
    return;
  }
  const std::string target = (*dir / sanitize_file_name(params->filename)).string();
  if (!utf8::valid(target)) {
    reply(fail("Invalid output path"));
    return;
  }
  Result<Url> url = Url::parse(params->url);
  if (!url) {
    reply(fail("Invalid URL: " + url.error()));
    return;
  }
  // The calling document is the web view's committed page when the call
  // arrives; `page_url` is only what the page says about itself.
  const std::optional<std::string> view_url = host.current_url(label);
  std::optional<Url> document;
  if (view_url) {
    if (Result<Url> parsed = Url::parse(*view_url)) document = std::move(parsed).value();
  }
  TransferJob job{std::move(url).value(), target, params->user_agent,
                  first_referrer(params->page_url, view_url), std::move(document), {}};
  host.start_download(label, std::move(job), [&host, toasts, reply](TransferOutcome outcome) {
    if (!outcome.ok) {
      if (outcome.toast) toasts.show(*outcome.toast);
      reply(fail(outcome.error));
      return;
    }
    host.record_download(outcome.file);
    toasts.show_saved();
    reply(Json());
  });
}

void run_reveal_download(CommandHost& host, const Reply& reply) {
  std::optional<std::filesystem::path> last = host.last_download();
  if (!last) {
    reply(fail("No finished download to show"));
    return;
  }
  Result<std::filesystem::path> file = canonical_file(*last);
  if (!file) {
    reply(fail(file.error()));
    return;
  }
  host.reveal_file(*file, [reply](Status shown) {
    if (shown) {
      reply(Json());
    } else {
      reply(fail(shown.error()));
    }
  });
}

}  // namespace kivo
