// A small GTK window to drag from, for the window tests: dragging from it offers the address
// given on the command line (text/uri-list and text/plain), as a file manager or browser would.
// Prints "READY x y" (its centre on the screen) once shown and "DRAG_END" when a drag ends.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

std::string offered;

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint, gpointer) {
    if (info == 0) {
        gchar* uris[] = {const_cast<gchar*>(offered.c_str()), nullptr};
        gtk_selection_data_set_uris(data, uris);
    } else {
        gtk_selection_data_set_text(data, offered.c_str(), -1);
    }
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer) {
    std::printf("DRAG_END\n");
    std::fflush(stdout);
}

gboolean on_map(GtkWidget* w, GdkEvent*, gpointer) {
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(w), &x, &y);
    std::printf("READY %d %d\n", x + gtk_widget_get_allocated_width(w) / 2, y + gtk_widget_get_allocated_height(w) / 2);
    std::fflush(stdout);
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: drag_source URI\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    offered = argv[1];

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 100);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
    gtk_container_add(GTK_CONTAINER(window), box);

    const GtkTargetEntry targets[] = {{const_cast<char*>("text/uri-list"), 0, 0},
                                      {const_cast<char*>("text/plain"), 0, 1}};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 2,
                        static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK | GDK_ACTION_MOVE));
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), nullptr);
    g_signal_connect(box, "drag-end", G_CALLBACK(on_drag_end), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
