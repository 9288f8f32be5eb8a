/*
 * Turns a shortcut text into a system-wide key binding and reports its presses and releases as
 * timestamped edges. The text is parsed first, then either a key grab on the X11 root window or a
 * session with the desktop portal carries the binding. The X11 way succeeds or fails before the
 * bind call returns, while the portal way goes on over D-Bus afterwards and reports its failures
 * through the callback. Destroying the returned object ends the binding. The activation helper at
 * the end puts a debounce between the edges and the toggle.
 */
#include "linux/shortcut.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>

// Xlib's macros that clash with this code's names.
#undef Status
#undef None

#include <array>
#include <chrono>
#include <vector>

#include "linux/desktop.h"
#include "glib/gutil.h"

namespace kivo {
namespace {

// The key-name check handed to the accelerator parser. GDK answers VoidSymbol for a name it does
// not know, so that value and 0 both count as unknown. The view is copied because GDK needs a
// terminated string.
bool keysym_known(std::string_view name) {
  const guint keyval = gdk_keyval_from_name(std::string(name).c_str());
  return keyval != GDK_KEY_VoidSymbol && keyval != 0;
}

// A passive grab of the key on the root window of an X11 display.
class X11Shortcut final : public GlobalShortcut {
 public:
  // Grabs at once, so the outcome is known on return: null means that `on_failure` has already
  // been called with the Bind stage. A shortcut whose grab failed is destroyed here, and its
  // destructor does nothing because `grabbed_` is still false.
  static std::unique_ptr<GlobalShortcut> bind(const Accelerator& accelerator,
                                              std::function<void(KeyEdge, uint32_t)> on_edge,
                                              const std::function<void(const ShortcutFailure&)>& on_failure) {
    auto shortcut = std::unique_ptr<X11Shortcut>(new X11Shortcut(std::move(on_edge)));
    if (auto bound = shortcut->grab(accelerator); !bound) {
      on_failure({ShortcutStage::Bind, bound.error()});
      return nullptr;
    }
    return shortcut;
  }

  // The filter holds a raw pointer to this object, so it must be removed before the object goes.
  // Each lock-key variant was grabbed on its own and is released on its own; the sync makes any X
  // error arrive while the trap is still in place.
  ~X11Shortcut() override {
    if (!grabbed_) return;
    gdk_window_remove_filter(root_, &X11Shortcut::filter, this);
    gdk_x11_display_error_trap_push(display_);
    for (unsigned variant : variants_) XUngrabKey(xdisplay_, keycode_, modifiers_ | variant, xroot_);
    XSync(xdisplay_, False);
    gdk_x11_display_error_trap_pop_ignored(display_);
  }

 private:
  explicit X11Shortcut(std::function<void(KeyEdge, uint32_t)> on_edge) : on_edge_(std::move(on_edge)) {}

  // Works out the key code and modifier mask, then grabs every variant or none. Needs the default
  // display to be an X11 one, which GlobalShortcut::bind checks before it comes here.
  Status grab(const Accelerator& accelerator) {
    display_ = gdk_display_get_default();
    xdisplay_ = GDK_DISPLAY_XDISPLAY(display_);
    root_ = gdk_get_default_root_window();
    xroot_ = GDK_WINDOW_XID(root_);

    const KeySym keysym = gdk_keyval_from_name(accelerator.key.c_str());
    keycode_ = XKeysymToKeycode(xdisplay_, keysym);
    // A known key name may still have no key on the current keyboard; Xlib then answers 0.
    if (keycode_ == 0) return fail("no key of this keyboard types '" + accelerator.key + "'");

    GdkKeymap* keymap = gdk_keymap_get_for_display(display_);
    // Shift, Control and Alt map straight to X modifier bits. Super, Hyper and Meta are virtual in
    // GDK, and which real bit carries them depends on the keyboard, so they are collected apart
    // and looked up in the keymap.
    auto virtual_mods = static_cast<GdkModifierType>(0);
    unsigned real = 0;
    if (accelerator.modifiers & kModShift) real |= ShiftMask;
    if (accelerator.modifiers & kModControl) real |= ControlMask;
    if (accelerator.modifiers & kModAlt) real |= Mod1Mask;
    if (accelerator.modifiers & kModSuper) virtual_mods = GdkModifierType(virtual_mods | GDK_SUPER_MASK);
    if (accelerator.modifiers & kModHyper) virtual_mods = GdkModifierType(virtual_mods | GDK_HYPER_MASK);
    if (accelerator.modifiers & kModMeta) virtual_mods = GdkModifierType(virtual_mods | GDK_META_MASK);
    if (virtual_mods) {
      auto mapped = virtual_mods;
      gdk_keymap_map_virtual_modifiers(keymap, &mapped);
      // The low eight bits are the real X modifiers; GDK's virtual bits lie above them. With Super
      // on Mod4, the mapped mask holds the Super bit and 0x40, and 0x40 is what remains. Without a
      // real bit the grab would be for the bare key or a lesser combination, so it is refused
      // instead.
      const unsigned real_bits = static_cast<unsigned>(mapped) & 0xFF & ~(ShiftMask | LockMask | ControlMask);
      if (!real_bits) return fail("no modifier key of this keyboard is Super, Hyper or Meta");
      real |= real_bits;
    }
    // A symbol that the key types only with Shift ("plus" on many layouts)
    // needs Shift held.
    if (XkbKeycodeToKeysym(xdisplay_, keycode_, 0, 0) != keysym &&
        XkbKeycodeToKeysym(xdisplay_, keycode_, 0, 1) == keysym) {
      // On a US layout the key for "plus" gives "equal" at level 0 and "plus" at level 1. Its
      // presses therefore arrive with Shift set, and a grab without Shift would not match them.
      real |= ShiftMask;
    }
    modifiers_ = real;
    // Lock keys must not stop the shortcut: grab every combination of them.
    const unsigned num_lock = XkbKeysymToModifiers(xdisplay_, XK_Num_Lock);
    // X matches a grab's modifiers exactly, so Caps Lock alone would defeat a single grab. With
    // Num Lock on Mod2 (0x10) the variants are 0, 0x02, 0x10 and 0x12, each added to the
    // shortcut's own modifiers.
    variants_ = {0, LockMask};
    if (num_lock && !(real & num_lock)) variants_.insert(variants_.end(), {num_lock, num_lock | LockMask});
    // The filter clears these bits from an event's state before it compares the modifiers.
    ignored_ = LockMask | num_lock;

    gdk_x11_display_error_trap_push(display_);
    for (unsigned variant : variants_) {
      // The False is owner_events: key events are then reported against the root window even when
      // one of the app's own windows has the focus, and the filter relies on that window. The
      // async modes keep keyboard and pointer events flowing during the grab.
      XGrabKey(xdisplay_, keycode_, modifiers_ | variant, xroot_, False, GrabModeAsync, GrabModeAsync);
    }
    // XGrabKey returns no outcome; a refusal comes back later as an X error. The sync waits until
    // the server has handled every request, so that the trap sees it.
    XSync(xdisplay_, False);
    const int error = gdk_x11_display_error_trap_pop(display_);
    if (error) {
      gdk_x11_display_error_trap_push(display_);
      // Some variants may have been granted before one was refused. All are released, and the
      // errors for those that were not held are ignored.
      for (unsigned variant : variants_) XUngrabKey(xdisplay_, keycode_, modifiers_ | variant, xroot_);
      XSync(xdisplay_, False);
      gdk_x11_display_error_trap_pop_ignored(display_);
      // BadAccess is X's answer when another client already holds the same key and modifiers on
      // this window.
      if (error == BadAccess) return fail("the key combination is taken by another application");
      char text[128] = {};
      XGetErrorText(xdisplay_, error, text, sizeof text);
      return fail(std::string("the X server refused the key grab: ") + text);
    }
    // Set only once every variant is held: from here on the destructor has a filter and grabs to
    // undo.
    grabbed_ = true;
    gdk_window_add_filter(root_, &X11Shortcut::filter, this);
    return {};
  }

  // Sees the native events GDK receives for the root window. Events that belong to the shortcut
  // are removed from GDK's handling, and all others continue.
  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11Shortcut*>(data);
    const auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = event->xkey;
    if (key.keycode != self->keycode_ || key.window != self->xroot_) return GDK_FILTER_CONTINUE;
    if (event->type == KeyPress) {
      // With Ctrl+Alt held (0x0C) and Caps Lock on, the state is 0x0E; clearing the lock bits
      // leaves 0x0C, which matches. An extra Shift would leave 0x0D and let the event pass.
      if ((key.state & ~self->ignored_) != self->modifiers_) return GDK_FILTER_CONTINUE;
      // A held key repeats its press: only the first one counts.
      if (self->down_) return GDK_FILTER_REMOVE;
      self->down_ = true;
      self->on_edge_(KeyEdge::Press, static_cast<uint32_t>(key.time));
      return GDK_FILTER_REMOVE;
    }
    // The release comes with whatever modifiers are still held.
    if (!self->down_) return GDK_FILTER_CONTINUE;
    self->down_ = false;
    self->on_edge_(KeyEdge::Release, static_cast<uint32_t>(key.time));
    return GDK_FILTER_REMOVE;
  }

  std::function<void(KeyEdge, uint32_t)> on_edge_;
  GdkDisplay* display_ = nullptr;
  Display* xdisplay_ = nullptr;
  GdkWindow* root_ = nullptr;
  Window xroot_ = 0;
  KeyCode keycode_ = 0;
  unsigned modifiers_ = 0;
  unsigned ignored_ = 0;
  // The lock-key masks that were grabbed; the destructor needs the same list to release them.
  std::vector<unsigned> variants_;
  bool grabbed_ = false;
  // True between an accepted press and its release.
  bool down_ = false;
};

// The GlobalShortcuts portal: a session, one bound shortcut, and its
// Activated / Deactivated signals.
class PortalShortcut final : public GlobalShortcut {
 public:
  static constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
  static constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
  static constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
  // The app's own name for its shortcut: sent with the binding, then looked for in the portal's
  // answer and in each signal.
  static constexpr const char* kShortcutId = "activate";

  // What the D-Bus callbacks work on. The shortcut owns it through a shared pointer and callbacks
  // hold weak ones, so a reply or signal that arrives after the shortcut is gone finds nothing to
  // lock and does nothing.
  struct State {
    GDBusConnection* bus = nullptr;
    std::string text;
    std::string trigger;
    std::function<void(KeyEdge, uint32_t)> on_edge;
    std::function<void(const ShortcutFailure&)> on_failure;
    // The session's object path, empty until the portal has granted one.
    std::string session;
    guint request_subscription = 0;
    guint activated_subscription = 0;
    guint deactivated_subscription = 0;
    bool failed = false;
    // The continuation of the request in progress; the next request replaces it.
    std::function<void(uint32_t, GVariant*)> on_response;

    void failure(ShortcutStage stage, std::string error) {
      // One attempt can fail in more than one place, such as a call error and a refused response;
      // only the first is reported.
      if (failed) return;
      failed = true;
      on_failure({stage, std::move(error)});
    }
  };

  // Always returns an object, even when the session bus is not available, since later failures can
  // only come through `on_failure`. That callback is stored before the bus is checked so that this
  // first failure can be reported too.
  static std::unique_ptr<GlobalShortcut> bind(const std::string& text, const Accelerator& accelerator,
                                              std::function<void(KeyEdge, uint32_t)> on_edge,
                                              std::function<void(const ShortcutFailure&)> on_failure) {
    auto shortcut = std::unique_ptr<PortalShortcut>(new PortalShortcut());
    State& s = *shortcut->state_;
    Result<GDBusConnection*> bus = session_bus();
    s.on_failure = std::move(on_failure);
    if (!bus) {
      s.failure(ShortcutStage::Plugin, bus.error());
      return shortcut;
    }
    s.bus = *bus;
    s.text = text;
    s.trigger = trigger_text(accelerator);
    s.on_edge = std::move(on_edge);
    shortcut->create_session();
    return shortcut;
  }

  ~PortalShortcut() override {
    State& s = *state_;
    // Without a bus nothing was subscribed or opened. Otherwise the subscriptions go first, then
    // the session is closed without waiting for an answer, which ends the binding on the desktop's
    // side.
    if (!s.bus) return;
    for (guint id : {s.request_subscription, s.activated_subscription, s.deactivated_subscription}) {
      if (id) g_dbus_connection_signal_unsubscribe(s.bus, id);
    }
    if (!s.session.empty()) {
      g_dbus_connection_call(s.bus, kPortal, s.session.c_str(), "org.freedesktop.portal.Session",
                             "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                             nullptr);
    }
  }

 private:
  PortalShortcut() : state_(std::make_shared<State>()) {}

  // The trigger in the desktop's shortcut notation: "CTRL+ALT+k".
  static std::string trigger_text(const Accelerator& accelerator) {
    std::string text;
    const std::pair<uint32_t, const char*> names[] = {
        {kModControl, "CTRL"}, {kModAlt, "ALT"}, {kModShift, "SHIFT"}, {kModSuper, "LOGO"}};
    for (const auto& [bit, name] : names) {
      if (accelerator.modifiers & bit) text += std::string(name) + "+";
    }
    return text + accelerator.key;
  }

  // A random suffix keeps the object paths of separate requests and sessions apart.
  static std::string token() {
    return "kivo" + std::to_string(g_random_int());
  }

  // Calls `method` with a fresh request token in `options`; the Response
  // of that request goes to `on_response`.
  void request(const char* method, GVariant* (*arguments)(State&, const std::string& token),
               ShortcutStage stage, std::function<void(uint32_t, GVariant*)> on_response) {
    State& s = *state_;
    const std::string handle = token();
    // The portal builds a request's path from the caller's unique name and the token. For ":1.42"
    // the colon is skipped and the dot replaced, which gives ".../request/1_42/kivo" followed by
    // the number.
    std::string sender = g_dbus_connection_get_unique_name(s.bus) + 1;
    for (char& c : sender) {
      if (c == '.') c = '_';
    }
    const std::string path = std::string(kPortalPath) + "/request/" + sender + "/" + handle;
    if (s.request_subscription) g_dbus_connection_signal_unsubscribe(s.bus, s.request_subscription);
    s.on_response = std::move(on_response);
    // Subscribes before the method is called: the path is already known, and a Response sent right
    // after the call could otherwise be missed.
    s.request_subscription = g_dbus_connection_signal_subscribe(
        s.bus, kPortal, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, gpointer data) {
          auto state = static_cast<std::weak_ptr<State>*>(data)->lock();
          if (!state || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
          guint32 code = 0;
          GVariant* results = nullptr;
          g_variant_get(parameters, "(u@a{sv})", &code, &results);
          // Moved out before it runs, because the response to CreateSession starts the next
          // request, which assigns `on_response` again. Calling it in place would replace the
          // function while it is running.
          auto respond = std::move(state->on_response);
          if (respond) respond(code, results);
          g_variant_unref(results);
        },
        box(std::weak_ptr<State>(state_)), boxed_destroy<std::weak_ptr<State>>);

    struct Call {
      std::weak_ptr<State> state;
      ShortcutStage stage;
    };
    // A reply only says that the portal accepted the request, and the result follows in the
    // Response signal, so a good reply is dropped. The 30 seconds limit the wait for this reply,
    // not the time the user takes over a dialog.
    g_dbus_connection_call(
        s.bus, kPortal, kPortalPath, kInterface, method, arguments(s, handle),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto call = unbox<Call>(data);
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          auto state = call->state.lock();
          if (reply) {
            g_variant_unref(reply);
            return;
          }
          const std::string text = take_dbus_error(error, "no answer from the desktop portal");
          if (state) state->failure(call->stage, text);
        },
        box(Call{state_, stage}));
  }

  // First of the chained steps: the session is granted, then the signals are subscribed, then the
  // shortcut is bound within that session.
  void create_session() {
    std::weak_ptr<State> weak = state_;
    request(
        "CreateSession",
        [](State&, const std::string& handle) {
          GVariantBuilder options;
          g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
          g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle.c_str()));
          g_variant_builder_add(&options, "{sv}", "session_handle_token",
                                g_variant_new_string(token().c_str()));
          return g_variant_new("(a{sv})", &options);
        },
        ShortcutStage::Plugin,
        [this, weak](uint32_t code, GVariant* results) {
          auto state = weak.lock();
          if (!state) return;
          // Zero is the portal's code for success; other codes mean that the user cancelled or
          // that the request ended in another way.
          if (code != 0) {
            state->failure(ShortcutStage::Plugin,
                           "the desktop refused a shortcut session (response " + std::to_string(code) + ")");
            return;
          }
          const gchar* session = nullptr;
          // Accepts the handle as a string or as an object path. The text is borrowed from
          // `results`, so it is copied into the state before the response is released.
          if (!g_variant_lookup(results, "session_handle", "&s", &session) &&
              !g_variant_lookup(results, "session_handle", "&o", &session)) {
            state->failure(ShortcutStage::Plugin, "the desktop portal gave no session");
            return;
          }
          state->session = session;
          // Listening starts before the binding is asked for, so that a press right after the
          // desktop binds the shortcut is not lost.
          listen();
          bind_shortcut();
        });
  }

  void listen() {
    State& s = *state_;
    const auto subscribe = [&](const char* signal, KeyEdge edge) {
      struct Listener {
        std::weak_ptr<State> state;
        KeyEdge edge;
      };
      return g_dbus_connection_signal_subscribe(
          s.bus, kPortal, kInterface, signal, kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
             GVariant* parameters, gpointer data) {
            auto* listener = static_cast<Listener*>(data);
            auto state = listener->state.lock();
            if (!state || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
            const gchar* session = nullptr;
            const gchar* id = nullptr;
            guint64 timestamp = 0;
            g_variant_get(parameters, "(&o&sta{sv})", &session, &id, &timestamp, nullptr);
            // The subscription matches the portal's path and not a session, so the session and the
            // shortcut id are both compared here.
            if (state->session == session && g_strcmp0(id, kShortcutId) == 0) {
              // Milliseconds from an unknown base; the debounce only takes
              // differences, on a clock that wraps at 2^32 like X's.
              state->on_edge(listener->edge, static_cast<uint32_t>(timestamp));
            }
          },
          box(Listener{state_, edge}), boxed_destroy<Listener>);
    };
    s.activated_subscription = subscribe("Activated", KeyEdge::Press);
    s.deactivated_subscription = subscribe("Deactivated", KeyEdge::Release);
  }

  void bind_shortcut() {
    std::weak_ptr<State> weak = state_;
    request(
        "BindShortcuts",
        [](State& s, const std::string& handle) {
          GVariantBuilder shortcut;
          g_variant_builder_init(&shortcut, G_VARIANT_TYPE("a{sv}"));
          g_variant_builder_add(&shortcut, "{sv}", "description",
                                g_variant_new_string("Show or hide the app"));
          g_variant_builder_add(&shortcut, "{sv}", "preferred_trigger",
                                g_variant_new_string(s.trigger.c_str()));
          GVariantBuilder shortcuts;
          g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
          g_variant_builder_add(&shortcuts, "(sa{sv})", kShortcutId, &shortcut);
          GVariantBuilder options;
          g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
          g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle.c_str()));
          return g_variant_new("(oa(sa{sv})sa{sv})", s.session.c_str(), &shortcuts, "", &options);
        },
        ShortcutStage::Bind,
        [weak](uint32_t code, GVariant* results) {
          auto state = weak.lock();
          if (!state) return;
          if (code != 0) {
            state->failure(ShortcutStage::Bind,
                           "the desktop did not bind it (response " + std::to_string(code) + ")");
            return;
          }
          // A success code alone does not prove the binding, so the answer must also list this
          // shortcut's id. A missing list, or one of another type, gives null and counts as not
          // bound.
          GVariant* bound = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
          bool found = false;
          if (bound) {
            GVariantIter iter;
            g_variant_iter_init(&iter, bound);
            const gchar* id = nullptr;
            while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, nullptr)) {
              if (g_strcmp0(id, kShortcutId) == 0) found = true;
            }
            g_variant_unref(bound);
          }
          if (!found) state->failure(ShortcutStage::Bind, "the desktop did not bind it");
        });
  }

  std::shared_ptr<State> state_;
};

}  // namespace

// Each stage has its own wording, with the shortcut's text and the error filled in.
std::string ShortcutFailure::line(std::string_view text) const {
  switch (stage) {
    case ShortcutStage::Invalid: return invalid_shortcut_line(text, error);
    case ShortcutStage::Plugin: return shortcut_plugin_line(text, error);
    case ShortcutStage::Bind: return shortcut_bind_line(text, error);
  }
  return {};
}

// Null means that `on_failure` has already been called. A portal shortcut that is returned may
// still fail later.
std::unique_ptr<GlobalShortcut> GlobalShortcut::bind(
    const std::string& text, Backend backend, std::function<void(KeyEdge, uint32_t)> on_edge,
    std::function<void(const ShortcutFailure&)> on_failure) {
  Result<Accelerator> accelerator = parse_accelerator(text, keysym_known);
  if (!accelerator) {
    on_failure({ShortcutStage::Invalid, accelerator.error()});
    return nullptr;
  }
  GdkDisplay* display = gdk_display_get_default();
  if (backend == Backend::Auto) {
    // Auto follows the display GDK has opened: X11 gets the key grab, and anything else, including
    // no display, goes to the portal.
    backend = display && GDK_IS_X11_DISPLAY(display) ? Backend::X11 : Backend::Portal;
  }
  if (backend == Backend::X11) {
    if (!display || !GDK_IS_X11_DISPLAY(display)) {
      on_failure({ShortcutStage::Plugin, "the display is not an X11 display"});
      return nullptr;
    }
    return X11Shortcut::bind(*accelerator, std::move(on_edge), on_failure);
  }
  // The callback is moved here because the portal keeps it for failures that come later; the X11
  // way only needs it during the call.
  return PortalShortcut::bind(text, *accelerator, std::move(on_edge), std::move(on_failure));
}

std::unique_ptr<GlobalShortcut> bind_activation_shortcut(
    const std::string& text, std::function<void()> toggle,
    std::function<void(std::string_view line)> report, GlobalShortcut::Backend backend,
    std::function<void(KeyEdge, bool acted)> observe) {
  // An empty text means no shortcut is wanted, so nothing is bound or reported.
  if (text.empty()) return nullptr;
  // Shared because std::function may copy its callable, and all copies must use one debounce
  // history.
  auto debounce = std::make_shared<ShortcutDebounce>(std::chrono::steady_clock::now());
  return GlobalShortcut::bind(
      text, backend,
      [debounce, toggle = std::move(toggle), observe = std::move(observe)](KeyEdge edge,
                                                                           uint32_t event_ms) {
        // Presses and releases both go through the debounce, which decides whether this edge acts.
        // The observer hears of each edge, acted on or not, and before the toggle runs.
        const bool acted = debounce->trigger(std::chrono::steady_clock::now(), event_ms);
        if (observe) observe(edge, acted);
        if (acted && toggle) toggle();
      },
      [report = std::move(report), text](const ShortcutFailure& failure) {
        if (report) report(failure.line(text));
      });
}

}  // namespace kivo
