#include "linux/packed.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <vector>

#include "core/payload.h"

namespace kivo {

Result<const embedded::Documents*> load_packed_documents() {
  auto contents = payload::read_payload_file("/proc/self/exe");
  if (!contents) return fail(contents.error());

  // Everything below points into `held`, which is never released.
  struct Held {
    payload::Contents contents;
    std::vector<embedded::File> pages;
    std::vector<embedded::IconImage> icons;
    embedded::Documents documents;
  };
  static Held* held = new Held{std::move(contents).value(), {}, {}, {}};
  for (const payload::NamedFile& page : held->contents.pages) {
    held->pages.push_back({page.path.c_str(), page.data});
  }
  for (const payload::Icon& icon : held->contents.icons) {
    held->icons.push_back({icon.size, icon.png});
  }
  held->documents = {held->contents.kivo_json, held->contents.app_json, held->contents.capability_json,
                     held->pages, held->icons};
  return &held->documents;
}

void set_default_window_icons(std::span<const embedded::IconImage> icons) {
  GList* list = nullptr;
  for (const embedded::IconImage& icon : icons) {
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
    bool ok = loader && gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon.png.data()),
                                                icon.png.size(), &error);
    ok = loader && gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf) {
      list = g_list_append(list, g_object_ref(pixbuf));
    } else {
      std::fprintf(stderr, "[Kivo] Failed to load the %u-pixel app icon: %s\n", icon.size,
                   error ? error->message : "not a PNG image");
    }
    if (error) g_error_free(error);
    if (loader) g_object_unref(loader);
  }
  if (list) {
    gtk_window_set_default_icon_list(list);
    g_list_free_full(list, g_object_unref);
  }
}

}  // namespace kivo
