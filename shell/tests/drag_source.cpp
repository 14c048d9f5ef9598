// A window titled "drag source" from which the given file can be dragged,
// for the window check to drop on the shell.
#include <gtk/gtk.h>

namespace {

const char* draggedPath = nullptr;

GdkContentProvider* offerFile(GtkDragSource*, double, double, gpointer) {
  GFile* file = g_file_new_for_path(draggedPath);
  GSList* list = g_slist_append(nullptr, file);
  GdkFileList* files = gdk_file_list_new_from_list(list);
  GdkContentProvider* provider = gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, files);
  g_slist_free(list);
  g_object_unref(file);
  return provider;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  draggedPath = argv[1];
  gtk_init();
  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  GtkWidget* label = gtk_label_new("file");
  GtkDragSource* source = gtk_drag_source_new();
  gtk_drag_source_set_actions(source, GDK_ACTION_COPY);
  g_signal_connect(source, "prepare", G_CALLBACK(offerFile), nullptr);
  gtk_widget_add_controller(label, GTK_EVENT_CONTROLLER(source));
  gtk_window_set_child(GTK_WINDOW(window), label);
  gtk_window_present(GTK_WINDOW(window));
  for (;;) g_main_context_iteration(nullptr, TRUE);
}
