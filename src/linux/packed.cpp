/*
 * Loads the payload from the running executable and keeps it for good, and decodes PNG icons into
 * GTK's default window icon list.
 */
#include "linux/packed.h"

#include <gtk/gtk.h>

#include <string>

#include "glib/gutil.h"

namespace kivo {

// The static is set once: a later call reads the file again but returns the first contents.
Result<const payload::Contents*> load_packed_contents() {
  auto contents = payload::read_payload_file("/proc/self/exe");
  if (!contents) return fail(contents.error());
  // Never released: the app points into it for the life of the process.
  static const payload::Contents* held = new payload::Contents(std::move(contents).value());
  return held;
}

void set_default_window_icons(std::span<const payload::Icon> icons) {
  GList* list = nullptr;
  for (const payload::Icon& icon : icons) {
    GError* error = nullptr;
    auto loader = GPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", &error));
    bool ok = loader && gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(icon.png.data()),
                                                icon.png.size(), &error);
    // A loader must be closed even after a failed write; the null then protects the error already
    // stored.
    ok = loader && gdk_pixbuf_loader_close(loader.get(), ok ? &error : nullptr) && ok;
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    const std::string message = take_error(error, "not a PNG image");
    if (pixbuf) {
      // The loader owns the pixbuf and is released each round, so the list takes its own
      // reference.
      list = g_list_append(list, g_object_ref(pixbuf));
    } else {
      log_line("[Kivo] Failed to load the " + std::to_string(icon.size) + "-pixel app icon: " + message);
    }
  }
  if (list) {
    gtk_window_set_default_icon_list(list);
    g_list_free_full(list, g_object_unref);
  }
}

}  // namespace kivo
