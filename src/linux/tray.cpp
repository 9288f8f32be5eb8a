#include "linux/tray.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/tray_menu.h"
#include "linux/desktop.h"

namespace kivo {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
// Used twice, for the dbusmenu server and as the value of the Menu property; hosts find the menu
// only while both agree.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Applies to each call separately. Tray::create makes up to three of them in a row synchronously,
// so an unresponsive bus can hold its caller for several times this long.
constexpr int kRegisterTimeoutMs = 5000;
// Hosts scale the pixmap to the panel; a larger one only costs bus traffic.
constexpr int kMaxPixmapSide = 64;

// GDBus checks incoming calls against this description before it runs the handlers, so a property
// added here also needs a branch in on_property.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// ARGB32 in network byte order, not premultiplied, from a cairo image
// surface (native-endian, premultiplied).
GVariant* pixmap_from_surface(cairo_surface_t* surface) {
  // Finishes pending drawing; without it the direct read of the pixel memory below could miss some
  // of it.
  cairo_surface_flush(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  std::vector<unsigned char> bytes;
  bytes.reserve(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    // Rows start stride bytes apart, which can be more than width * 4 because cairo may pad them.
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      const uint32_t pixel = row[x];
      const unsigned alpha = pixel >> 24;
      // Undoes the premultiplication, rounding to nearest: with alpha 128 a stored 64 becomes (64
      // * 255 + 64) / 128 = 128. Alpha 0 carries no colour and would divide by zero, and the cap
      // keeps a channel larger than its alpha from wrapping around in the byte.
      const auto channel = [&](int shift) -> unsigned char {
        const unsigned value = (pixel >> shift) & 0xFF;
        if (alpha == 0) return 0;
        return static_cast<unsigned char>(std::min(255u, (value * 255 + alpha / 2) / alpha));
      };
      // Pushing alpha, red, green and blue one by one gives the same byte order on every machine,
      // since the shifts work on the pixel's value and not on its layout in memory.
      bytes.push_back(static_cast<unsigned char>(alpha));
      bytes.push_back(channel(16));
      bytes.push_back(channel(8));
      bytes.push_back(channel(0));
    }
  }
  // The bytes are copied, so the vector may go away. The array is floating and the tuple takes it
  // over through the @, which leaves nothing to unref here.
  GVariant* array = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
  return g_variant_new("(ii@ay)", width, height, array);
}

// The icon with `text` (empty: none) drawn as a red pill in its top right
// corner.
GVariant* draw_pixmaps(GdkPixbuf* image, const std::string& text) {
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  // Without an image the host gets a valid array with no pixmaps, and the badge is not drawn
  // either.
  if (!image) return g_variant_builder_end(&pixmaps);
  int width = gdk_pixbuf_get_width(image);
  int height = gdk_pixbuf_get_height(image);
  const int longest = std::max(width, height);
  // Shrinks the longer side to 64 and keeps the proportions: 256x128 becomes 64x32. The integer
  // division can reach 0 for a very flat image (1000x2 gives 2 * 64 / 1000), hence the minimum of
  // 1.
  if (longest > kMaxPixmapSide) {
    width = std::max(1, width * kMaxPixmapSide / longest);
    height = std::max(1, height * kMaxPixmapSide / longest);
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  // The factors come from the rounded target size, one per axis, so the image fills the surface to
  // its edges even where rounding changed the proportions a little.
  cairo_scale(cr, static_cast<double>(width) / gdk_pixbuf_get_width(image),
              static_cast<double>(height) / gdk_pixbuf_get_height(image));
  gdk_cairo_set_source_pixbuf(cr, image, 0, 0);
  cairo_paint(cr);
  // Back to surface pixels; otherwise the badge would be shrunk along with the image.
  cairo_identity_matrix(cr);
  if (!text.empty()) {
    // The minimum of 7 takes effect on icons up to 16 pixels high, where 0.42 of the height would
    // be 6.72 or less.
    const double font_size = std::max(7.0, height * 0.42);
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, font_size);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    const double pill_height = std::min<double>(height, font_size * 1.3);
    // At least as wide as high, so a short text sits in a circle, and never wider than the icon,
    // so that left stays at 0 or above.
    const double pill_width =
        std::min<double>(width, std::max(pill_height, extents.x_advance + font_size * 0.5));
    const double left = width - pill_width;
    const double radius = pill_height / 2;
    // The right half circle runs from top to bottom and the left one from bottom to top; cairo
    // joins them with straight lines, which form the pill's lower and upper edges.
    cairo_new_sub_path(cr);
    cairo_arc(cr, left + pill_width - radius, radius, radius, -M_PI / 2, M_PI / 2);
    cairo_arc(cr, left + radius, radius, radius, M_PI / 2, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.86, 0.16, 0.16);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    // Centres the text by its advance across and by its inked height down. The y bearing is
    // negative for text above the baseline: with radius 10, bearing -10 and height 10 the baseline
    // lands at 15 and the ink spans 5 to 15.
    cairo_move_to(cr, left + (pill_width - extents.x_advance) / 2,
                  radius - extents.y_bearing - extents.height / 2);
    cairo_show_text(cr, text.c_str());
  }
  cairo_destroy(cr);
  // The pixels are copied out here, so the surface must be destroyed only after this.
  g_variant_builder_add_value(&pixmaps, pixmap_from_surface(surface));
  cairo_surface_destroy(surface);
  return g_variant_builder_end(&pixmaps);
}

// The element type has to be given, because an array without children has nothing to derive it
// from.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

struct Tray::State {
  TraySettings settings;
  TrayEvents events;
  GDBusConnection* bus = nullptr;
  std::string bus_name;
  guint object_id = 0;
  guint watcher_watch = 0;
  std::string watcher_owner;  // the watcher we registered with
  GDBusNodeInfo* node = nullptr;
  GPtr<DbusmenuServer> menu;
  std::vector<GPtr<DbusmenuMenuitem>> items;
  // Empty: no badge. Read anew by on_property each time a host asks for IconPixmap.
  std::string badge_text;

  // A null destination broadcasts the signal to every host that listens. It carries no arguments,
  // so it does not fit NewStatus, which declares one.
  void emit(const char* signal) {
    g_dbus_connection_emit_signal(bus, nullptr, kItemPath, kItemInterface, signal, nullptr, nullptr);
  }
};

namespace {

void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
               GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<Tray::State*>(data);
  // Answered before the callback runs, so the host does not wait for whatever activate does. The
  // other declared methods get the same empty reply and have no effect.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (g_strcmp0(method, "Activate") == 0 && state->events.activate) state->events.activate();
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* property, GError** error, gpointer data) {
  auto* state = static_cast<Tray::State*>(data);
  const std::string_view name(property);
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(state->settings.id.c_str());
  if (name == "Title") return g_variant_new_string(state->settings.title.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  // Drawn on every read from the current badge text, so no rendered icon is kept that could go
  // stale.
  if (name == "IconPixmap") return draw_pixmaps(state->settings.image.get(), state->badge_text);
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
  if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" ||
      name == "AttentionIconName" || name == "AttentionMovieName") {
    // With empty icon names hosts fall back to IconPixmap.
    return g_variant_new_string("");
  }
  if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), "", "");
  // Tells hosts that a primary click should call Activate and not open the menu.
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
  return nullptr;
}

// The null entry is the property setter: every property is declared read-only.
constexpr GDBusInterfaceVTable kVTable = {on_method, on_property, nullptr, {}};

// Blocks until the watcher answers, so create can report a desktop without a tray. NO_AUTO_START
// keeps the bus from launching a watcher just for this call.
Status register_with_watcher(Tray::State& state) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      state.bus, kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
      g_variant_new("(s)", state.bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
      kRegisterTimeoutMs, nullptr, &error);
  if (!reply) {
    return fail("no StatusNotifierWatcher on the session bus (" +
                take_dbus_error(error, "no answer") + ")");
  }
  g_variant_unref(reply);
  return {};
}

// A watcher that appears later (a panel restarted) learns of the item too.
void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
  auto* state = static_cast<Tray::State*>(data);
  // The watch also reports a watcher that was already there when it began. create has registered
  // with that one and stored its owner, so this avoids a second registration.
  if (state->watcher_owner == owner) return;
  state->watcher_owner = owner;
  // Runs from the main loop, so it does not wait; with no callback given, the outcome is ignored.
  g_dbus_connection_call(state->bus, kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", state->bus_name.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, kRegisterTimeoutMs, nullptr, nullptr,
                         nullptr);
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  // Makes the next owner count as new, so the item is registered again when a watcher returns.
  static_cast<Tray::State*>(data)->watcher_owner.clear();
}

void on_menu_item(DbusmenuMenuitem* item, guint, gpointer data) {
  auto* state = static_cast<Tray::State*>(data);
  // The id was attached to the item in create and belongs to it.
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "kivo-id"));
  if (id && state->events.menu_item) state->events.menu_item(id);
}

Status request_name(GDBusConnection* bus, const std::string& name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, kRegisterTimeoutMs, nullptr, &error);
  if (!reply) return fail(take_dbus_error(error, "cannot own a bus name"));
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  // Of the D-Bus reply codes, 1 means that the name is now ours and 4 that this connection already
  // owned it. Since DO_NOT_QUEUE is set, a name held by another connection gives 3 and fails here.
  if (answer != 1 && answer != 4) return fail("the bus name " + name + " is taken");
  return {};
}

// Synchronous, so that a tray that could not be registered has left the
// bus by the time the caller reports it.
void release_name(GDBusConnection* bus, const std::string& name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, kRegisterTimeoutMs,
      nullptr, nullptr);
  if (reply) g_variant_unref(reply);
}

}  // namespace

Tray::Tray(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<Tray>> Tray::create(TraySettings settings, TrayEvents events) {
  Result<std::unique_ptr<State>> made = new_bus_state<State>(std::move(settings), std::move(events));
  if (!made) return fail(made.error());
  std::unique_ptr<State> state = std::move(made).value();
  static std::atomic<int> counter{0};
  state->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
                    std::to_string(++counter);

  GError* error = nullptr;
  state->node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  if (!state->node) return fail(take_dbus_error(error, "bad interface description"));
  state->object_id = g_dbus_connection_register_object(
      state->bus, kItemPath, state->node->interfaces[0], &kVTable, state.get(), nullptr, &error);
  if (!state->object_id) {
    g_dbus_node_info_unref(state->node);
    return fail(take_dbus_error(error, "cannot export the tray item"));
  }
  auto tray = std::unique_ptr<Tray>(new Tray(std::move(state)));
  State& s = *tray->state_;

  s.menu = GPtr<DbusmenuServer>::adopt(dbusmenu_server_new(kMenuPath));
  auto root = GPtr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
  for (const TrayItem& entry : s.settings.items) {
    auto item = GPtr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
    dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_LABEL, entry.label.c_str());
    dbusmenu_menuitem_property_set_bool(item.get(), DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
    dbusmenu_menuitem_property_set_bool(item.get(), DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
    if (entry.checked) {
      dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                     DBUSMENU_MENUITEM_TOGGLE_CHECK);
      dbusmenu_menuitem_property_set_int(item.get(), DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                         *entry.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                        : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
    }
    g_object_set_data_full(G_OBJECT(item.get()), "kivo-id", g_strdup(entry.id.c_str()), g_free);
    g_signal_connect(item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_menu_item),
                     &s);
    dbusmenu_menuitem_child_append(root.get(), item.get());
    s.items.push_back(std::move(item));
  }
  dbusmenu_server_set_root(s.menu.get(), root.get());

  if (auto named = request_name(s.bus, s.bus_name); !named) return fail(named.error());
  if (auto registered = register_with_watcher(s); !registered) return fail(registered.error());
  if (GVariant* owner = g_dbus_connection_call_sync(
          s.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "GetNameOwner", g_variant_new("(s)", kWatcher), G_VARIANT_TYPE("(s)"),
          G_DBUS_CALL_FLAGS_NONE, kRegisterTimeoutMs, nullptr, nullptr)) {
    const gchar* name = nullptr;
    g_variant_get(owner, "(&s)", &name);
    s.watcher_owner = name;
    g_variant_unref(owner);
  }
  s.watcher_watch = g_bus_watch_name_on_connection(s.bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   on_watcher_appeared, on_watcher_vanished, &s,
                                                   nullptr);
  return tray;
}

Tray::~Tray() {
  State& s = *state_;
  if (s.watcher_watch) g_bus_unwatch_name(s.watcher_watch);
  // The items' handlers point at this state.
  for (const GPtr<DbusmenuMenuitem>& item : s.items) g_signal_handlers_disconnect_by_data(item.get(), &s);
  s.items.clear();
  s.menu.reset();
  if (s.object_id) g_dbus_connection_unregister_object(s.bus, s.object_id);
  if (s.node) g_dbus_node_info_unref(s.node);
  release_name(s.bus, s.bus_name);
}

void Tray::set_badge(std::optional<int64_t> count) {
  // No count is treated as 0. Comparing texts and not counts spares hosts a redraw when two counts
  // look the same.
  const std::string text = tray_badge_text(count.value_or(0));
  if (text == state_->badge_text) return;
  // Must be stored before the signal, since hosts answer NewIcon by reading IconPixmap.
  state_->badge_text = text;
  state_->emit("NewIcon");
}

void Tray::set_checked(std::string_view id, bool checked) {
  for (const GPtr<DbusmenuMenuitem>& owned : state_->items) {
    DbusmenuMenuitem* item = owned.get();
    const auto* item_id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "kivo-id"));
    if (!item_id || id != item_id) continue;
    // The server sends ItemsPropertiesUpdated for a changed property.
    dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                       checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                               : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
  }
}

const std::string& Tray::bus_name() const { return state_->bus_name; }

GPtr<GdkPixbuf> tray_image(const std::string& system_tray_path) {
  if (!system_tray_path.empty()) {
    // A file that cannot be loaded is no error; the window icons below are used instead.
    if (GdkPixbuf* image = gdk_pixbuf_new_from_file(system_tray_path.c_str(), nullptr)) {
      return GPtr<GdkPixbuf>::adopt(image);
    }
  }
  GList* icons = gtk_window_get_default_icon_list();
  GdkPixbuf* largest = nullptr;
  for (GList* icon = icons; icon; icon = icon->next) {
    auto* pixbuf = GDK_PIXBUF(icon->data);
    // Compares widths only; among equally wide icons the first one wins.
    if (!largest || gdk_pixbuf_get_width(pixbuf) > gdk_pixbuf_get_width(largest)) largest = pixbuf;
  }
  // The list only lends its pixbufs, so the chosen one gets a reference of its own, whereas the
  // one loaded from a file is adopted with the reference it came with. g_list_free then frees just
  // the list.
  GPtr<GdkPixbuf> chosen = GPtr<GdkPixbuf>::ref(largest);
  g_list_free(icons);
  return chosen;
}

// The error lands in the middle of a sentence, which is why the failure texts above start in lower
// case and have no full stop.
std::string tray_unavailable_line(const std::string& error) {
  return "[Kivo] The tray is not available: " + error + "; running without it.";
}

}  // namespace kivo
