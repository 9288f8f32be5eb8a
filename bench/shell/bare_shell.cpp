// The baseline of the start-up and memory benchmarks: the smallest program
// that shows a web page with WebKitGTK. One window, one web view on the
// default web context, no scripts, no handlers besides quitting when the
// window goes away. Whatever the app costs beyond this is the app's own.
//
//   kivo-bench-bare-shell URL [WIDTH HEIGHT]
//
// The web view is created before the window is shown, the same order a
// minimal program written from the WebKitGTK documentation would use.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: %s URL [WIDTH HEIGHT]\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  const int width = argc == 4 ? std::atoi(argv[2]) : 1440;
  const int height = argc == 4 ? std::atoi(argv[3]) : 900;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_set_title(GTK_WINDOW(window), "Bare WebKitGTK shell");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);

  // SIGTERM from the benchmark ends the loop like a closed window, so the
  // web process and the network process are shut down by WebKit itself.
  g_unix_signal_add(SIGTERM, [](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  gtk_main();
  return 0;
}
