// The start-up benchmark's anchor: a bare WebKitGTK window, nothing but a web view loading
// one local page, its website data kept under $XDG_DATA_HOME as a browser's would be.
// Closes with its window.
//
//   bare-webview TITLE WIDTH HEIGHT PAGE.html
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
    if (argc != 5) {
        g_printerr("usage: bare-webview TITLE WIDTH HEIGHT PAGE.html\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    g_autofree char* data = g_build_filename(g_get_user_data_dir(), "bare-webview", NULL);
    g_autofree char* cache = g_build_filename(g_get_user_cache_dir(), "bare-webview", NULL);
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data, "base-cache-directory", cache, NULL);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argv[1]);
    gtk_window_set_default_size(GTK_WINDOW(window), atoi(argv[2]), atoi(argv[3]));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_autofree char* uri = g_filename_to_uri(argv[4], NULL, NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    gtk_widget_grab_focus(view);
    gtk_widget_show_all(window);
    gtk_main();
    g_object_unref(context);
    g_object_unref(manager);
    return 0;
}
