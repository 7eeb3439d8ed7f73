// Files dragged onto the window: the web view never opens them; the page gets drag-and-drop
// events (enter, over, drop, leave) with the paths and the pointer in CSS pixels.

#include <memory>
#include <string>
#include <vector>

#include "shell/gtk/gtk_app.hpp"

namespace shell::gtk {

namespace {

// Holds the state of one drag over one view. entered means a drag is in progress; enter_sent means
// the page has been told about it; dropping means a drop is awaiting its data. A leave_source of 0
// means no delayed leave is pending.
struct DragState {
  GtkApp* app;
  bool entered = false;
  bool enter_sent = false;
  bool dropping = false;
  guint leave_source = 0;
  double x = 0, y = 0;
};

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

nlohmann::json position(WebKitWebView* view, DragState& s, gint x, gint y) {
  double zoom = webkit_web_view_get_zoom_level(view);
  if (zoom <= 0) zoom = 1;
  s.x = x / zoom;
  s.y = y / zoom;
  return {{"x", s.x}, {"y", s.y}};
}

std::vector<std::string> paths_of(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return paths;
  for (gchar** u = uris; *u; ++u) {
    if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
      paths.emplace_back(file);
      g_free(file);
    }
  }
  g_strfreev(uris);
  return paths;
}

void reset(DragState& s) { s.entered = s.enter_sent = s.dropping = false; }

// The first motion of a drag only requests the URI list; the enter event is sent once that data
// arrives. "over" events follow only after the enter has gone out, so the page never sees over
// before enter. The copy action is accepted on every motion.
gboolean on_motion(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time,
                   gpointer data) {
  auto& s = *static_cast<DragState*>(data);
  auto pos = position(WEBKIT_WEB_VIEW(widget), s, x, y);
  if (s.leave_source) {  // back in before the leave was sent
    g_source_remove(s.leave_source);
    s.leave_source = 0;
  }
  if (!s.entered) {
    s.entered = true;
    gtk_drag_get_data(widget, ctx, uri_list(), time);
  } else if (s.enter_sent) {
    s.app->send_drag_event({{"type", "over"}, {"position", pos}});
  }
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  return TRUE;
}

// Runs once, 50 ms after a leave, and clears leave_source first so a later leave can schedule
// again. If a drop has started in the meantime, the drop's data handler does the reset instead.
gboolean send_leave(gpointer data) {
  auto& s = *static_cast<DragState*>(data);
  s.leave_source = 0;
  if (!s.dropping) {
    if (s.enter_sent) s.app->send_drag_event({{"type", "leave"}});
    reset(s);
  }
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  // Stopping the emission keeps the web view's own drag handling from acting on the leave.
  g_signal_stop_emission_by_name(widget, "drag-leave");
  auto& s = *static_cast<DragState*>(data);
  // GTK sends a leave just before a drop: wait a moment to tell the two apart.
  if (!s.leave_source) s.leave_source = g_timeout_add(50, send_leave, data);
}

// A drop cancels the pending leave, records the final position and requests the data; on_data
// sends the drop.
gboolean on_drop(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time,
                 gpointer data) {
  auto& s = *static_cast<DragState*>(data);
  if (s.leave_source) {
    g_source_remove(s.leave_source);
    s.leave_source = 0;
  }
  position(WEBKIT_WEB_VIEW(widget), s, x, y);
  s.dropping = true;
  gtk_drag_get_data(widget, ctx, uri_list(), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* ctx, gint, gint, GtkSelectionData* selection, guint,
             guint time, gpointer data) {
  // Stopping the emission keeps the web view from opening the dropped files itself.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  auto& s = *static_cast<DragState*>(data);
  auto paths = paths_of(selection);
  nlohmann::json pos = {{"x", s.x}, {"y", s.y}};
  // A drop sends the paths, finishes the drag and resets the state. Otherwise, data for a drag
  // that is entered but not yet announced becomes the single enter event.
  if (s.dropping) {
    s.app->send_drag_event({{"type", "drop"}, {"paths", paths}, {"position", pos}});
    gtk_drag_finish(ctx, TRUE, FALSE, time);
    reset(s);
  } else if (s.entered && !s.enter_sent) {
    s.enter_sent = true;
    s.app->send_drag_event({{"type", "enter"}, {"paths", paths}, {"position", pos}});
  }
}

}  // namespace

void install_drag_drop(WebKitWebView* view, GtkApp* app) {
  auto* widget = GTK_WIDGET(view);
  static const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  // No default behaviours are set, so the handlers above have to report status and finish the drop
  // themselves.
  gtk_drag_dest_set(widget, static_cast<GtkDestDefaults>(0), targets, 1, GDK_ACTION_COPY);
  auto* state = new DragState{app};
  // The state lives as long as the view and is deleted along with it.
  g_object_set_data_full(G_OBJECT(view), "tavrelund-drag-state", state,
                         [](gpointer p) { delete static_cast<DragState*>(p); });
  g_signal_connect(widget, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(widget, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drop), state);
  g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_data), state);
}

}  // namespace shell::gtk
