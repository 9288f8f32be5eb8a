// Runs the desktop modules (notifications, tray, activation shortcut)
// without the app, for the functional tests. One JSON command per line on
// standard input, one JSON event per line on standard output; the modules'
// own error lines go to standard error as in the app.
//
//   {"cmd":"notifier","app_name":..,"desktop_entry":..,"app_icon":<png path>,"cache_dir":..}
//   {"cmd":"notify","tag":..,"title":..,"body":..,"icon":..,"page_url":..,"silent":..,"cookie":..}
//   {"cmd":"close","id":..}
//   {"cmd":"tray","id":..,"title":..,"multi_window":..,"system_tray_path":..,"default_icon":..}
//   {"cmd":"badge","count":<int|null>}
//   {"cmd":"shortcut","text":..,"backend":"auto"|"x11"|"portal"}
//   {"cmd":"release"}  drops the tray and the shortcut
//   {"cmd":"quit"}
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "core/json.h"
#include "core/tray_menu.h"
#include "linux/notifications.h"
#include "linux/shortcut.h"
#include "linux/tray.h"

namespace {

using kivo::Json;

// std::endl flushes after each event; on a pipe the text would otherwise sit in the buffer while
// the reader waits for it.
void emit(Json event) {
  std::cout << event.dump() << std::endl;
}

// A string_view need not end in a null byte, so the length is passed as the precision of %.*s.
void report(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

// Holds the modules between commands. Each pointer stays null until its own command succeeds, so
// notify and close must follow a successful notifier command, and badge a successful tray command.
struct Driver {
  std::unique_ptr<kivo::Notifier> notifier;
  std::unique_ptr<kivo::Tray> tray;
  std::unique_ptr<kivo::GlobalShortcut> shortcut;
  std::string buffer;
  // Zero point for the "ms" of key events. The clock is monotonic, so differences are reliable: a
  // press at 1200 and a release at 1350 are 150 ms apart.
  const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

  double elapsed_ms() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }

  // Dispatches on "cmd". Fields read with value() may be left out and then take the default given
  // here. Results that arrive through callbacks are emitted as separate events, possibly after
  // this method has returned.
  void run(const Json& command) {
    const std::string cmd = command.value("cmd", "");
    if (cmd == "notifier") {
      kivo::NotifierSettings settings;
      settings.app_name = command.value("app_name", "");
      settings.desktop_entry = command.value("desktop_entry", "");
      settings.cache_dir = command.value("cache_dir", "");
      if (const std::string icon = command.value("app_icon", ""); !icon.empty()) {
        // An icon that cannot be loaded gives a null pixbuf and its error is dropped, so the
        // command goes on to create the notifier without an image.
        settings.app_image = kivo::GPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_file(icon.c_str(), nullptr));
      }
      auto created = kivo::Notifier::create(
          std::move(settings),
          {[](uint32_t id, const std::string& action, const std::string& token) {
             emit({{"event", "action"}, {"id", id}, {"action", action}, {"token", token}});
           },
           [](uint32_t id, uint32_t reason) {
             emit({{"event", "closed"}, {"id", id}, {"reason", reason}});
           }});
      // Returning before the assignment keeps a notifier from an earlier command in place when the
      // new one fails.
      if (!created) {
        emit({{"event", "notifier"}, {"ok", false}, {"error", created.error()}});
        return;
      }
      notifier = std::move(created).value();
      emit({{"event", "notifier"}, {"ok", true}});
    } else if (cmd == "notify") {
      kivo::NotificationRequest request;
      request.title = command.value("title", "");
      request.body = command.value("body", "");
      request.icon = command.value("icon", "");
      request.page_url = command.value("page_url", "");
      request.silent = command.value("silent", false);
      if (const std::string cookie = command.value("cookie", ""); !cookie.empty()) {
        // The lambda owns a copy of the cookie because the request is moved away and may outlive
        // this block. It gives the same cookie for every URL; with an empty cookie the function
        // stays unset.
        request.cookies = [cookie](const kivo::Url&) -> std::optional<std::string> { return cookie; };
      }
      // Kept as Json rather than a string so that the event echoes the tag with its own type, or
      // null when the command had none. The callback captures it by value, as the answer may come
      // after run returns.
      const Json tag = command.value("tag", Json());
      notifier->show(std::move(request), [tag](kivo::Result<kivo::ShownNotification> shown) {
        if (shown) {
          emit({{"event", "shown"}, {"tag", tag}, {"id", shown->id},
                {"default_action", shown->default_action}});
        } else {
          emit({{"event", "shown"}, {"tag", tag}, {"error", shown.error()}});
        }
      });
    } else if (cmd == "close") {
      const uint32_t id = command.value("id", 0u);
      notifier->close(id, [id](kivo::Status status) {
        emit({{"event", "close-answered"}, {"id", id}, {"ok", status.ok()}});
      });
    } else if (cmd == "tray") {
      if (const std::string icon = command.value("default_icon", ""); !icon.empty()) {
        gtk_window_set_default_icon_from_file(icon.c_str(), nullptr);
      }
      kivo::TraySettings settings;
      settings.id = command.value("id", "");
      settings.title = command.value("title", "");
      for (const auto& entry : kivo::tray_menu_entries(kivo::tray_language(),
                                                       command.value("multi_window", false))) {
        settings.items.push_back({std::string(entry.id), std::string(entry.label)});
      }
      settings.image = kivo::tray_image(command.value("system_tray_path", ""));
      // A missing image is only reported; creation is still attempted with the null image.
      if (!settings.image) report(kivo::kNoTrayIconLine);
      auto created = kivo::Tray::create(
          std::move(settings),
          {[] { emit({{"event", "activate"}}); },
           [](const std::string& id) { emit({{"event", "menu"}, {"id", id}}); }});
      // The reason goes to standard error alone; the event carries just ok false. An earlier tray
      // is kept.
      if (!created) {
        report(kivo::tray_unavailable_line(created.error()));
        emit({{"event", "tray"}, {"ok", false}});
        return;
      }
      tray = std::move(created).value();
      emit({{"event", "tray"}, {"ok", true}, {"bus_name", tray->bus_name()}});
    } else if (cmd == "badge") {
      const Json& count = command.at("count");
      // Null becomes nullopt, while a number is passed on as it is: 3 gives 3, and 0 gives 0
      // rather than nullopt.
      tray->set_badge(count.is_null() ? std::nullopt : std::optional<int64_t>(count.get<int64_t>()));
      emit({{"event", "badge"}});
    } else if (cmd == "shortcut") {
      const std::string backend_name = command.value("backend", "auto");
      // Any name other than "portal" and "x11" selects Auto, not just "auto".
      const auto backend = backend_name == "portal" ? kivo::GlobalShortcut::Backend::Portal
                           : backend_name == "x11"  ? kivo::GlobalShortcut::Backend::X11
                                                    : kivo::GlobalShortcut::Backend::Auto;
      // The new shortcut is bound before the assignment destroys the one held so far. The key
      // callback captures this, so the driver must outlive the shortcut, which it does by owning
      // it.
      shortcut = kivo::bind_activation_shortcut(
          command.value("text", ""), [] { emit({{"event", "toggle"}}); },
          [](std::string_view line) {
            report(line);
            emit({{"event", "shortcut-failed"}, {"line", std::string(line)}});
          },
          backend,
          [this](kivo::KeyEdge edge, bool acted) {
            emit({{"event", "key"}, {"edge", edge == kivo::KeyEdge::Press ? "press" : "release"},
                  {"acted", acted}, {"ms", elapsed_ms()}});
          });
      emit({{"event", "shortcut"}, {"bound", shortcut != nullptr}});
    } else if (cmd == "release") {
      // Resetting a null pointer does nothing, so release also works when neither exists. The
      // notifier is kept.
      tray.reset();
      shortcut.reset();
      emit({{"event", "released"}});
    } else if (cmd == "quit") {
      gtk_main_quit();
    } else {
      // Answers in order: every event of earlier commands is out before it.
      emit({{"event", "unknown-command"}, {"cmd", cmd}});
    }
  }

  // Handles one line per call, on the GTK main loop's thread, so commands run in input order and
  // module callbacks get their turn between them. End of input or a read error ends the loop just
  // as quit does.
  static gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
    auto* driver = static_cast<Driver*>(data);
    gchar* line = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }
    // The line stays null when the read yields nothing yet; the watch is kept and calls again
    // later.
    if (line) {
      // Copies the bytes, line ending included, so the buffer from GLib can be freed before the
      // command runs.
      auto command = kivo::parse_json_strict(std::string(line, length));
      g_free(line);
      if (command) {
        driver->run(*command);
      } else {
        // A line that does not parse is answered and skipped; later commands still run.
        emit({{"event", "bad-command"}, {"error", command.error()}});
      }
    }
    return G_SOURCE_CONTINUE;
  }
};

}  // namespace

// The driver lives on this stack frame and the watch holds a bare pointer to it, so it must exist
// until gtk_main returns. The modules are destroyed only after the loop has ended.
int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  Driver driver;
  GIOChannel* input = g_io_channel_unix_new(0);
  // G_IO_HUP is needed because a closed pipe with no data left may signal only that, and the loop
  // would then never end.
  g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP), &Driver::on_input, &driver);
  // Sent once the watch is in place; commands written earlier wait in the pipe until gtk_main
  // runs.
  emit({{"event", "ready"}});
  gtk_main();
  g_io_channel_unref(input);
  return 0;
}
