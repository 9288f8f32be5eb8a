/*
 * Serves the page's two download calls: one checks the arguments, works out the target path and
 * hands a transfer job to the window, the other shows the last finished file in the file manager.
 * Failures before the transfer starts are replied at once, later ones from the transfer's
 * callback. That callback also records the saved file with the desktop, where the reveal call
 * looks it up. Toasts only inform the user; the page learns the outcome through the reply.
 */
#include "core/download_command.h"

#include "core/utf8.h"

#include <utility>

#include "core/arguments.h"
#include "core/download.h"
#include "core/download_transfer.h"

namespace kivo {
namespace {

constexpr std::string_view kCommand = "download_file";

// The download messages of one call, in the call's language.
class Toasts {
 public:
  explicit Toasts(Language language) : language_(language) {}

  void show(WindowPort& window, DownloadMessage message) const {
    window.show_toast(toast_script(download_message(message, language_), std::nullopt));
  }
  void show_saved(WindowPort& window) const {
    window.show_toast(
        toast_script(download_message(DownloadMessage::SavedReveal, language_), kRevealAction));
  }

 private:
  Language language_;
};

}  // namespace

Result<DownloadFileParams> read_download_params(const Json& args) {
  Result<ParamsReader> reader =
      ParamsReader::open(args, kCommand, "DownloadFileParams", ParamsReader::Nulls::Absent);
  if (!reader) return fail(reader.error());
  DownloadFileParams params;
  // The first field that fails decides the error, so with both missing the page hears about `url`.
  for (auto [key, target] : {std::pair{"url", &params.url}, std::pair{"filename", &params.filename}}) {
    Result<std::string> value = reader->string(key);
    if (!value) return fail(value.error());
    *target = std::move(value).value();
  }
  for (auto [key, target] : {std::pair{"language", &params.language},
                             std::pair{"user_agent", &params.user_agent},
                             std::pair{"page_url", &params.page_url}}) {
    Result<std::optional<std::string>> value = reader->optional_string(key);
    if (!value) return fail(value.error());
    *target = std::move(value).value();
  }
  return params;
}

void run_download_file(CallContext& call, const Json& args, const Reply& reply) {
  Result<DownloadFileParams> params = read_download_params(args);
  if (!params) {
    reply(fail(params.error()));
    return;
  }
  const Toasts toasts(message_language(params->language));
  toasts.show(call.window, DownloadMessage::Start);

  Result<std::filesystem::path> dir = call.desktop.download_directory();
  if (!dir) {
    toasts.show(call.window, DownloadMessage::CannotSave);
    reply(fail(dir.error()));
    return;
  }
  // Joining with an absolute path would discard the directory, so the name is cut to one segment
  // first: "/tmp/b.pdf" becomes "b.pdf".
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
  const std::optional<std::string> view_url = call.window.document_url();
  std::optional<Url> document;
  // Without a page URL that parses, `document` stays empty and every request of the transfer
  // counts as cross-site, which holds back Strict cookies.
  if (view_url) {
    if (Result<Url> parsed = Url::parse(*view_url)) document = std::move(parsed).value();
  }
  TransferJob job{std::move(url).value(), target, params->user_agent,
                  first_referrer(params->page_url, view_url), std::move(document), {}, {}};
  DesktopPort& desktop = call.desktop;
  // The callback may run after this function has returned, so it copies `toasts` and `reply` and
  // does not touch `call`; the desktop port is held by reference and must outlive the transfer. A
  // null `window` skips the toasts, but the reply is still given.
  call.window.start_download(std::move(job), [&desktop, toasts, reply](TransferOutcome outcome,
                                                                       WindowPort* window) {
    if (!outcome.ok) {
      if (outcome.toast && window) toasts.show(*window, *outcome.toast);
      reply(fail(outcome.error));
      return;
    }
    // Recorded before the toast appears, so that its reveal action finds this file.
    desktop.record_download(outcome.file);
    if (window) toasts.show_saved(*window);
    reply(Json());
  });
}

void run_reveal_download(CallContext& call, const Json&, const Reply& reply) {
  std::optional<std::filesystem::path> last = call.desktop.last_download();
  if (!last) {
    reply(fail("No finished download to show"));
    return;
  }
  // The file may have been moved or deleted since it was recorded; the page then gets the system's
  // error text.
  Result<std::filesystem::path> file = canonical_file(*last);
  if (!file) {
    reply(fail(file.error()));
    return;
  }
  call.desktop.reveal_file(*file, [reply](Status shown) {
    if (shown) {
      reply(Json());
    } else {
      reply(fail(shown.error()));
    }
  });
}

}  // namespace kivo
