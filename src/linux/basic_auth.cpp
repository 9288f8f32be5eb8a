#include "linux/basic_auth.h"

#include <string>

#include "core/basic_auth.h"
#include "glib/gutil.h"
#include "linux/desktop.h"

namespace kivo {
namespace {

struct SignInContext {
  GtkWindow* window;
  const KivoConfig* config;
  const BridgeOrigins* origins;
};

// One open dialog: the request it answers and its fields. Freed with the
// dialog.
struct OpenDialog {
  GPtr<WebKitAuthenticationRequest> request;
  GtkEntry* user = nullptr;
  GtkEntry* password = nullptr;
  GtkToggleButton* remember = nullptr;  // only with a secret service
  // Whether the request has its answer (or the engine gave up on it).
  bool answered = false;
};

// Lets the engine go on without a credential: it then loads the server's
// own answer to the request (the 401 page). The engine's cancel would stop
// the load instead and leave the page as it was.
void decline(WebKitAuthenticationRequest* request) { webkit_authentication_request_authenticate(request, nullptr); }

SignInScheme scheme_of(WebKitAuthenticationScheme scheme) {
  switch (scheme) {
    case WEBKIT_AUTHENTICATION_SCHEME_HTTP_BASIC: return SignInScheme::Basic;
    case WEBKIT_AUTHENTICATION_SCHEME_HTTP_DIGEST: return SignInScheme::Digest;
    case WEBKIT_AUTHENTICATION_SCHEME_NTLM: return SignInScheme::Ntlm;
    default: return SignInScheme::Other;
  }
}

// Whether the desktop's secret service runs: only then can the engine keep
// a password beyond this session, and only then is "Remember" offered.
bool secret_service_available() {
  Result<GDBusConnection*> bus = session_bus();
  if (!bus) return false;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      *bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      1000, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

GtkWidget* plain_label(const std::string& text) {
  // gtk_label_new sets plain text: the realm cannot bring markup along.
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  return label;
}

void answer(GtkDialog* dialog, gint response, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  WebKitAuthenticationRequest* request = open->request.get();
  open->answered = true;
  if (response == GTK_RESPONSE_OK) {
    const bool permanent = open->remember && gtk_toggle_button_get_active(open->remember) &&
                           webkit_authentication_request_can_save_credentials(request);
    WebKitCredential* credential = webkit_credential_new(
        gtk_entry_get_text(open->user), gtk_entry_get_text(open->password),
        permanent ? WEBKIT_CREDENTIAL_PERSISTENCE_PERMANENT : WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
    webkit_authentication_request_authenticate(request, credential);
    webkit_credential_free(credential);
  } else {
    decline(request);
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void show_dialog(GtkWindow* window, WebKitAuthenticationRequest* request) {
  const char* realm = webkit_authentication_request_get_realm(request);
  const SignInTexts texts = sign_in_texts(
      webkit_authentication_request_get_host(request), webkit_authentication_request_get_port(request),
      realm ? realm : "", webkit_authentication_request_is_for_proxy(request),
      webkit_authentication_request_is_retry(request));

  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      texts.title.c_str(), window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      "_Cancel", GTK_RESPONSE_CANCEL, "_Sign in", GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  auto* open = new OpenDialog{GPtr<WebKitAuthenticationRequest>::ref(request)};

  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
  gtk_container_set_border_width(GTK_CONTAINER(grid), 12);
  int row = 0;
  gtk_grid_attach(GTK_GRID(grid), plain_label(texts.asking), 0, row++, 2, 1);
  if (!texts.retry.empty()) gtk_grid_attach(GTK_GRID(grid), plain_label(texts.retry), 0, row++, 2, 1);

  open->user = GTK_ENTRY(gtk_entry_new());
  open->password = GTK_ENTRY(gtk_entry_new());
  gtk_entry_set_visibility(open->password, FALSE);
  gtk_entry_set_input_purpose(open->password, GTK_INPUT_PURPOSE_PASSWORD);
  gtk_entry_set_activates_default(open->user, TRUE);
  gtk_entry_set_activates_default(open->password, TRUE);
  gtk_widget_set_hexpand(GTK_WIDGET(open->user), TRUE);
  // A retry starts from the name the engine tried.
  if (WebKitCredential* proposed = webkit_authentication_request_get_proposed_credential(request)) {
    if (const char* username = webkit_credential_get_username(proposed)) gtk_entry_set_text(open->user, username);
    webkit_credential_free(proposed);
  }
  GtkWidget* user_label = gtk_label_new_with_mnemonic("_User name");
  GtkWidget* password_label = gtk_label_new_with_mnemonic("_Password");
  gtk_label_set_mnemonic_widget(GTK_LABEL(user_label), GTK_WIDGET(open->user));
  gtk_label_set_mnemonic_widget(GTK_LABEL(password_label), GTK_WIDGET(open->password));
  gtk_label_set_xalign(GTK_LABEL(user_label), 1);
  gtk_label_set_xalign(GTK_LABEL(password_label), 1);
  gtk_grid_attach(GTK_GRID(grid), user_label, 0, row, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), GTK_WIDGET(open->user), 1, row++, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), password_label, 0, row, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), GTK_WIDGET(open->password), 1, row++, 1, 1);
  if (webkit_authentication_request_can_save_credentials(request) && secret_service_available()) {
    open->remember = GTK_TOGGLE_BUTTON(gtk_check_button_new_with_mnemonic("_Remember"));
    gtk_grid_attach(GTK_GRID(grid), GTK_WIDGET(open->remember), 1, row++, 1, 1);
  }
  gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), grid);

  g_object_set_data_full(G_OBJECT(dialog), "kivo-sign-in", open, boxed_destroy<OpenDialog>);
  g_signal_connect(dialog, "response", G_CALLBACK(answer), open);
  // The engine gave up on the request (the load stopped, the view went):
  // the dialog has nothing left to answer.
  g_signal_connect(request, "cancelled", G_CALLBACK(+[](WebKitAuthenticationRequest*, gpointer data) {
                     auto* dialog = static_cast<GtkWidget*>(data);
                     static_cast<OpenDialog*>(g_object_get_data(G_OBJECT(dialog), "kivo-sign-in"))->answered = true;
                     gtk_widget_destroy(dialog);
                   }),
                   dialog);
  // However the dialog goes (an answer, the engine's cancel, its window
  // closing), the request's handler goes with it, and a request still
  // without an answer is declined.
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget* dialog, gpointer data) {
                     auto* open = static_cast<OpenDialog*>(data);
                     g_signal_handlers_disconnect_by_data(open->request.get(), dialog);
                     if (!open->answered) {
                       open->answered = true;
                       decline(open->request.get());
                     }
                   }),
                   open);
  gtk_widget_show_all(dialog);
  // The user field first; focusing it selects a name the engine proposes,
  // so typing replaces it and Tab keeps it.
  gtk_widget_grab_focus(GTK_WIDGET(open->user));
}

gboolean on_authenticate(WebKitWebView* view, WebKitAuthenticationRequest* request, gpointer data) {
  const auto* context = static_cast<const SignInContext*>(data);
  WebKitSecurityOrigin* origin = webkit_authentication_request_get_security_origin(request);
  const char* protocol = origin ? webkit_security_origin_get_protocol(origin) : nullptr;
  const char* host = origin ? webkit_security_origin_get_host(origin) : nullptr;
  const char* top = webkit_web_view_get_uri(view);
  const char* request_host = webkit_authentication_request_get_host(request);
  const SignInChallenge challenge{
      .basic_auth = context->config->basic_auth,
      .scheme = scheme_of(webkit_authentication_request_get_scheme(request)),
      .for_proxy = webkit_authentication_request_is_for_proxy(request) != FALSE,
      .host = request_host ? request_host : "",
      .port = static_cast<uint16_t>(webkit_authentication_request_get_port(request)),
      .origin_scheme = protocol ? protocol : "",
      .origin_host = host ? host : "",
      .origin_port = origin ? webkit_security_origin_get_port(origin) : static_cast<guint16>(0),
      .top_url = top ? top : "",
      .proxy_url = context->config->proxy_url,
  };
  const SignInDecision decision = decide_sign_in(challenge, *context->origins);
  if (origin) webkit_security_origin_unref(origin);
  if (decision == SignInDecision::Dialog) {
    show_dialog(context->window, request);
  } else {
    // Handled here in every case: the engine's own handler would ask in
    // a dialog of its own.
    decline(request);
  }
  return TRUE;
}

}  // namespace

void attach_sign_in(WebKitWebView* view, GtkWindow* window, const KivoConfig& config,
                    const BridgeOrigins& origins) {
  g_signal_connect_data(view, "authenticate", G_CALLBACK(on_authenticate),
                        box(SignInContext{window, &config, &origins}), boxed_closure_destroy<SignInContext>,
                        static_cast<GConnectFlags>(0));
}

}  // namespace kivo
