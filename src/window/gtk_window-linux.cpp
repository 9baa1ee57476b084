// The window module for Linux: GTK 3 and WebKitGTK. One window that shows the page address,
// loaded by the program at run time through the interface of platform/window_module_abi.h.
// Beyond showing the page it does what users expect of a desktop window: downloads are saved
// into the Downloads folder, links that ask for a new window open in the default browser, and
// the window's own navigation never leaves the page's origin.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <clocale>
#include <exception>
#include <set>
#include <string>

#include "platform/window_module_abi.h"
#include "window/download_name.hpp"
#include "window/web_process_end.hpp"

namespace {

// Response id of the info bar's button that opens the Downloads folder.
constexpr int open_folder_response = 1;

// What a screen reader calls the info bar and its close button; GTK gives the bar the English
// name of its message type and the button none.
constexpr const char* info_bar_name = "Загрузка файла";
constexpr const char* close_button_name = "Закрыть";

struct window_state {
  std::string address;
  std::string opener;
  std::string not_serving;  // why this copy does not serve the address; empty while it does
  GtkWidget* info_bar = nullptr;
  GtkWidget* info_label = nullptr;
  std::string last_folder;         // where the last download went, for the info bar's button
  std::set<std::string> reserved;  // destinations handed out, so two downloads never share one
  std::string failure;             // set when the window can't go on; the event loop then ends
  GtkWidget* view = nullptr;
  vf::window::web_process_endings endings;  // of the web process that shows the page
  bool reloaded = false;  // the page is being loaded again after its web process ended
  guint32 page_tab_time = 0;       // the time of the last Tab key press that the page was given
  bool page_tab = false;           // whether page_tab_time holds one
};

// ---- addresses ----

int effective_port(GUri* uri) {
  int port = g_uri_get_port(uri);
  if (port != -1) return port;
  const char* scheme = g_uri_get_scheme(uri);
  if (g_ascii_strcasecmp(scheme, "http") == 0) return 80;
  if (g_ascii_strcasecmp(scheme, "https") == 0) return 443;
  return -1;
}

// Whether two addresses have the same scheme, host and port.
bool same_origin(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  GUri* ua = g_uri_parse(a, G_URI_FLAGS_NONE, nullptr);
  GUri* ub = g_uri_parse(b, G_URI_FLAGS_NONE, nullptr);
  bool same = false;
  if (ua != nullptr && ub != nullptr) {
    const char* ha = g_uri_get_host(ua);
    const char* hb = g_uri_get_host(ub);
    same = g_ascii_strcasecmp(g_uri_get_scheme(ua), g_uri_get_scheme(ub)) == 0 && ha != nullptr &&
           hb != nullptr && g_ascii_strcasecmp(ha, hb) == 0 &&
           effective_port(ua) == effective_port(ub);
  }
  if (ua != nullptr) g_uri_unref(ua);
  if (ub != nullptr) g_uri_unref(ub);
  return same;
}

// ---- the desktop's opener ----

// Starts the opener on `target` and forgets it: its output is discarded and its failure
// ignored, as when the program opens the browser.
void run_opener(const window_state& st, const std::string& target) {
  if (st.opener.empty()) return;
  const gchar* argv[] = {st.opener.c_str(), target.c_str(), nullptr};
  g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr,
                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                         G_SPAWN_STDERR_TO_DEV_NULL),
                nullptr, nullptr, nullptr, nullptr);
}

// Opens a web or mail address in the default browser; other schemes (file:, javascript:, ...)
// are not handed to the desktop.
void open_in_browser(const window_state& st, const char* uri) {
  if (uri == nullptr) return;
  gchar* scheme = g_uri_parse_scheme(uri);
  const bool allowed = scheme != nullptr && (g_ascii_strcasecmp(scheme, "http") == 0 ||
                                             g_ascii_strcasecmp(scheme, "https") == 0 ||
                                             g_ascii_strcasecmp(scheme, "mailto") == 0);
  g_free(scheme);
  if (allowed) run_opener(st, uri);
}

// ---- telling the user ----

void tell(window_state* st, GtkMessageType type, const std::string& text) {
  // A screen reader says the bar when it is shown, and nothing of a label that changes in a bar
  // already shown, away from the focus: a bar still shown from before is shown anew.
  if (gtk_widget_get_visible(st->info_bar)) gtk_widget_hide(st->info_bar);
  gtk_info_bar_set_message_type(GTK_INFO_BAR(st->info_bar), type);
  // Setting the type names the bar anew in English.
  atk_object_set_name(gtk_widget_get_accessible(st->info_bar), info_bar_name);
  gtk_label_set_text(GTK_LABEL(st->info_label), text.c_str());
  gtk_info_bar_set_response_sensitive(GTK_INFO_BAR(st->info_bar), open_folder_response,
                                      type != GTK_MESSAGE_ERROR && !st->last_folder.empty());
  gtk_widget_show(st->info_bar);
  gtk_info_bar_set_revealed(GTK_INFO_BAR(st->info_bar), TRUE);
}

void on_info_response(GtkInfoBar* bar, int response, gpointer data) {
  auto* st = static_cast<window_state*>(data);
  if (response == open_folder_response) run_opener(*st, st->last_folder);
  gtk_info_bar_set_revealed(bar, FALSE);
  gtk_widget_hide(GTK_WIDGET(bar));
}

// The close button that GTK puts into an info bar: its one button outside the action area.
GtkWidget* info_bar_close_button(GtkWidget* widget, GtkWidget* action_area) {
  if (GTK_IS_BUTTON(widget) && !gtk_widget_is_ancestor(widget, action_area)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  struct search {
    GtkWidget* action_area;
    GtkWidget* found;
  } s{action_area, nullptr};
  gtk_container_forall(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer data) {
        auto* s = static_cast<search*>(data);
        if (s->found == nullptr) s->found = info_bar_close_button(child, s->action_area);
      },
      &s);
  return s.found;
}

// Names the info bar's close button, for the ear and as its tooltip.
void name_close_button(GtkInfoBar* bar) {
  GtkWidget* close = info_bar_close_button(GTK_WIDGET(bar), gtk_info_bar_get_action_area(bar));
  if (close == nullptr) return;
  gtk_widget_set_tooltip_text(close, close_button_name);
  atk_object_set_name(gtk_widget_get_accessible(close), close_button_name);
}

// ---- one Tab, one step ----

bool is_tab(const GdkEventKey* event) {
  return event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_ISO_Left_Tab ||
         event->keyval == GDK_KEY_KP_Tab;
}

// When Tab passes the page's last element (or Shift+Tab its first), WebKit moves the focus out
// of the page itself and then hands the same key press back to GTK as one it did not handle,
// which would move the focus a second time: past the info bar's first button onto the next.
// So the key press that the page was given is remembered, and its copy coming back after the
// focus has left the page is dropped.
gboolean on_view_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* st = static_cast<window_state*>(data);
  if (is_tab(event)) {
    st->page_tab_time = event->time;
    st->page_tab = true;
  }
  return FALSE;
}

// Focus that Tab (or Shift+Tab) brings into the page from the info bar goes to the page's first
// (or last) element, as in a browser. WebKit only takes the focus and keeps its place in the
// page where the focus left it, after the last element, so the next Tab would leave the page at
// once and the page would never be reached from the bar.
constexpr const char* focus_page_edge_script =
    "(function (first) {"
    "  var all = Array.prototype.filter.call(document.querySelectorAll("
    "    'a[href], button, input, select, textarea, summary, [tabindex]'), function (el) {"
    "    return el.tabIndex >= 0 && !el.disabled && el.getClientRects().length > 0;"
    "  });"
    "  var target = first ? all[0] : all[all.length - 1];"
    "  if (target) target.focus();"
    "})";

gboolean on_view_focus(GtkWidget* view, GtkDirectionType direction, gpointer) {
  if (gtk_widget_has_focus(view) ||
      (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD))
    return FALSE;
  gtk_widget_grab_focus(view);
  const std::string script = std::string(focus_page_edge_script) +
                             (direction == GTK_DIR_TAB_FORWARD ? "(true)" : "(false)");
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), -1,
                                      "versefold-window", nullptr, nullptr, nullptr, nullptr);
  return TRUE;
}

gboolean on_window_key_press(GtkWidget* window, GdkEventKey* event, gpointer data) {
  auto* st = static_cast<window_state*>(data);
  if (!is_tab(event) || !st->page_tab || event->time != st->page_tab_time ||
      gtk_window_get_focus(GTK_WINDOW(window)) == st->view)
    return FALSE;
  st->page_tab = false;
  return TRUE;
}

// ---- downloads ----

std::string download_folder() {
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (xdg != nullptr && *xdg != '\0') return xdg;
  gchar* fallback = g_build_filename(g_get_home_dir(), "Downloads", nullptr);
  std::string folder = fallback;
  g_free(fallback);
  return folder;
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
  auto* st = static_cast<window_state*>(data);
  const std::string folder = download_folder();
  g_mkdir_with_parents(folder.c_str(), 0755);
  const std::string path = vf::window::free_path(
      folder, vf::window::plain_file_name(suggested != nullptr ? suggested : ""), st->reserved);
  st->reserved.insert(path);
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) {
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer data) {
  auto* st = static_cast<window_state*>(data);
  g_object_set_data(G_OBJECT(download), "versefold-failed", GINT_TO_POINTER(1));
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
    return;
  tell(st, GTK_MESSAGE_ERROR, std::string("Не удалось сохранить файл: ") + error->message);
}

void on_download_finished(WebKitDownload* download, gpointer data) {
  auto* st = static_cast<window_state*>(data);
  if (g_object_get_data(G_OBJECT(download), "versefold-failed") != nullptr) return;
  gchar* path = g_filename_from_uri(webkit_download_get_destination(download), nullptr, nullptr);
  if (path == nullptr) return;
  gchar* folder = g_path_get_dirname(path);
  st->last_folder = folder;
  tell(st, GTK_MESSAGE_INFO, std::string("Файл сохранён: ") + path);
  g_free(folder);
  g_free(path);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), data);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), data);
}

// ---- a page that did not load ----

std::string html_escaped(const char* text) {
  std::string out;
  for (const char* c = text != nullptr ? text : ""; *c != '\0'; ++c) {
    switch (*c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += *c;
    }
  }
  return out;
}

// What the window shows when the page's server did not answer: the reason, and a link that
// tries the address again, focused so that Enter follows it. Where this copy could not have the
// address (`not_serving` says so), that is what happened, and the page says only that.
std::string refusal_page(const std::string& address, const GError* error,
                         const std::string& not_serving) {
  const std::string where = html_escaped(address.c_str());
  const bool taken = !not_serving.empty();
  std::string page =
      std::string("<!doctype html><html lang=\"ru\"><meta charset=\"utf-8\"><title>") +
      (taken ? "Адрес занят" : "Нет ответа") +
      "</title><body style=\"font:15px system-ui,sans-serif;background:#0f172a;"
      "color:#e2e8f0;padding:32px\"><h1 style=\"font-size:20px\">" +
      (taken ? "Адрес занят другой программой" : "Страница не открылась") + "</h1><p>" +
      (taken ? html_escaped(not_serving.c_str())
             : where +
                   " не отвечает. Если программа была закрыта, запустите её "
                   "снова и нажмите «Повторить».") +
      "</p><p><a id=\"retry\" style=\"color:#93c5fd\" href=\"" + where +
      "\" autofocus>Повторить</a></p>";
  // WebKit's reason is in English under the program's locale; it follows, small, for whoever
  // needs the detail, unless the page already says what happened.
  if (!taken)
    page += "<p style=\"font-size:12px;color:#94a3b8\">" +
            html_escaped(error != nullptr ? error->message : "") + "</p>";
  return page;
}

// The server did not answer (or refused the connection): say so in the window, in the page's
// language and with a way to try again, in place of WebKit's own page. A load that was only
// stopped, or turned into a download, is no failure.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, const gchar* failing_uri,
                        GError* error, gpointer data) {
  auto* st = static_cast<window_state*>(data);
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST) ||
      !same_origin(failing_uri, st->address.c_str()))
    return FALSE;
  const std::string page = refusal_page(st->address, error, st->not_serving);
  webkit_web_view_load_alternate_html(view, page.c_str(), failing_uri, nullptr);
  return TRUE;
}

// ---- navigation ----

const char* action_uri(WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* st = static_cast<window_state*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      // The window stays on the page's origin; anything else is ignored.
      if (same_origin(action_uri(decision), st->address.c_str()))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // A link that asks for a new browsing context (target="_blank") goes to the browser.
      open_in_browser(*st, action_uri(decision));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      // What the view can't show is saved instead of dropped. Attachments ("Скачать") become
      // downloads through WebKit's own handling, as does everything else it shows.
      if (!webkit_response_policy_decision_is_mime_type_supported(
              WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_download(decision);
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

// A new window asked for by script (window.open): its address goes to the browser, and no
// second window is made.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* st = static_cast<window_state*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri != nullptr && g_strcmp0(uri, "about:blank") != 0) open_in_browser(*st, uri);
  return nullptr;
}

// The web process that shows the page ended (it crashed, or went past its memory limit): the
// window loads the page anew, and says so above its form once it is loaded, while the program
// and its runs go on; when it keeps ending, the window's own notice with "Повторить" instead.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* st = static_cast<window_state*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  if (!st->endings.load_again(vf::window::web_process_endings::clock::now())) {
    st->reloaded = false;
    const std::string page = vf::window::keeps_ending_page(html_escaped(st->address.c_str()));
    webkit_web_view_load_alternate_html(view, page.c_str(), st->address.c_str(), nullptr);
    return;
  }
  st->reloaded = true;
  webkit_web_view_load_uri(view, st->address.c_str());
}

// The page loaded again after its web process ended: the notice goes above its form.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* st = static_cast<window_state*>(data);
  if (event != WEBKIT_LOAD_FINISHED || !st->reloaded) return;
  st->reloaded = false;
  if (!same_origin(webkit_web_view_get_uri(view), st->address.c_str())) return;
  const std::string script = vf::window::reloaded_script();
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void on_destroy(GtkWidget*, gpointer) { gtk_main_quit(); }

// ---- this copy of the program on the desktop ----

// The window kit as start() left it; the module serves one window per process, on the main
// thread alone.
struct kit_state {
  bool started = false;
  int status = VF_WINDOW_UNAVAILABLE;
  // The application under VF_APPLICATION_ID: the primary instance on the session bus, or the
  // only one where there is no session bus; null where the bus refused the registration.
  GtkApplication* app = nullptr;
  GtkWidget* window = nullptr;  // while it is shown
};

kit_state& kit() {
  static kit_state k;
  return k;
}

// Another copy started: it asked this one to activate, and its window comes to the front (a
// minimised one is restored).
void on_activate(GApplication*, gpointer) {
  if (kit().window != nullptr) gtk_window_present(GTK_WINDOW(kit().window));
}

// Whether this process holds the application's name on the session bus.
bool primary_on_bus(GApplication* app) {
  return app != nullptr && g_application_get_is_registered(app) &&
         !g_application_get_is_remote(app) && g_application_get_dbus_connection(app) != nullptr;
}

// Gives up the application's name on the session bus at once, so that a copy started from now
// on is the primary one and shows its own window. Synchronous: the bus has let go on return.
void release_name(GApplication* app) {
  if (!primary_on_bus(app)) return;
  GVariant* r = g_dbus_connection_call_sync(
      g_application_get_dbus_connection(app), "org.freedesktop.DBus", "/org/freedesktop/DBus",
      "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", VF_APPLICATION_ID), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (r != nullptr) g_variant_unref(r);
}

// Registers `app` under the application's identifier; false (and `app` dropped) where the bus
// refused. Without a session bus GIO registers it as the only instance.
bool register_application(GApplication* app) {
  GError* error = nullptr;
  if (g_application_register(app, nullptr, &error)) return true;
  g_clear_error(&error);
  g_object_unref(app);
  return false;
}

// GNOME Shell drops a notification that comes through its own interface unless a menu entry is
// named after the application's identifier; the freedesktop.org interface, which every
// notification service speaks, shows it under the title given. Set first when the kit starts,
// on the main thread before the program's server thread starts; a later call finds it set and
// changes nothing, so that a notice sent while connections are served writes no environment.
void use_freedesktop_notifications() { g_setenv("GNOTIFICATION_BACKEND", "freedesktop", FALSE); }

int start_kit(const vf_window_args& args) {
  use_freedesktop_notifications();
  // GTK would take the whole of the user's locale; the program's other threads format numbers
  // and times under the C locale, so only the character set (which X needs for the window's
  // title) and the translations of GTK's and WebKit's own texts follow the user.
  const std::string old_ctype = std::setlocale(LC_CTYPE, nullptr);
  const std::string old_messages = std::setlocale(LC_MESSAGES, nullptr);
  gtk_disable_setlocale();
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
  g_set_prgname("versefold-web");  // the window's class, matched by the desktop entry
  g_set_application_name(args.title);
  if (!gtk_init_check(nullptr, nullptr)) {
    // No display: the program goes on as if the module had never been there.
    std::setlocale(LC_CTYPE, old_ctype.c_str());
    std::setlocale(LC_MESSAGES, old_messages.c_str());
    return VF_WINDOW_UNAVAILABLE;
  }

  GtkApplication* app = gtk_application_new(VF_APPLICATION_ID, G_APPLICATION_DEFAULT_FLAGS);
  if (!register_application(G_APPLICATION(app))) return VF_WINDOW_READY;
  if (g_application_get_is_remote(G_APPLICATION(app))) {
    // The first copy shows its window: it is asked to bring it to the front, and this copy
    // ends without a window of its own. The request has left once the bus connection is
    // flushed.
    g_application_activate(G_APPLICATION(app));
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app)))
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    // Kept until the process ends: GIO has no way to unregister it before it is dropped.
    return VF_WINDOW_HANDED_OVER;
  }
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
  kit().app = app;
  return VF_WINDOW_READY;
}

int start_once(const vf_window_args& args) {
  if (!kit().started) {
    kit().status = start_kit(args);
    kit().started = true;
  }
  return kit().status;
}

// ---- the window ----

int run_window(const vf_window_args& args, std::string& error) {
  if (const int status = start_once(args); status != VF_WINDOW_READY) return status;

  // Task bars and Alt-Tab show the program's icon (installed under this name with the menu
  // entry) rather than GTK's generic one.
  gtk_window_set_default_icon_name("versefold-web");

  window_state st;
  st.address = args.address;
  st.opener = args.opener != nullptr ? args.opener : "";
  st.not_serving = args.not_serving != nullptr ? args.not_serving : "";

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), args.title);
  gtk_window_set_default_size(GTK_WINDOW(window), args.width, args.height);
  GdkGeometry hints{};
  hints.min_width = args.min_width;
  hints.min_height = args.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);

  // The info bar that tells where a download went; hidden until there is something to tell.
  st.info_bar = gtk_info_bar_new();
  gtk_widget_set_no_show_all(st.info_bar, TRUE);
  gtk_info_bar_set_show_close_button(GTK_INFO_BAR(st.info_bar), TRUE);
  name_close_button(GTK_INFO_BAR(st.info_bar));
  gtk_info_bar_add_button(GTK_INFO_BAR(st.info_bar), "Открыть папку", open_folder_response);
  st.info_label = gtk_label_new("");
  // A long path is shortened in the middle rather than widening the window.
  gtk_label_set_ellipsize(GTK_LABEL(st.info_label), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_xalign(GTK_LABEL(st.info_label), 0.0f);
  gtk_widget_show(st.info_label);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(st.info_bar))),
                    st.info_label);
  g_signal_connect(st.info_bar, "response", G_CALLBACK(on_info_response), &st);
  gtk_box_pack_start(GTK_BOX(box), st.info_bar, FALSE, FALSE, 0);

  // An ephemeral context: the page needs nothing kept on disk between starts.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &st);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_object_unref(context);  // the view holds it
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &st);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &st);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &st);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &st);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &st);
  st.view = view;
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_view_key_press), &st);
  g_signal_connect(view, "focus", G_CALLBACK(on_view_focus), nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_window_key_press), &st);
  gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);

  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);
  if (kit().app != nullptr) gtk_application_add_window(kit().app, GTK_WINDOW(window));
  kit().window = window;
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), args.address);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);

  gtk_main();

  // The window is destroyed: the display is told now, not at the process's end, and the
  // application's name is given up for the next copy.
  kit().window = nullptr;
  gdk_display_flush(gdk_display_get_default());
  if (kit().app != nullptr) release_name(G_APPLICATION(kit().app));

  if (!st.failure.empty()) {
    error = st.failure;
    return VF_WINDOW_FAILED;
  }
  return VF_WINDOW_CLOSED;
}

// ---- notifications ----

int notify(const char* title, const char* text) {
  use_freedesktop_notifications();
  GApplication* app = G_APPLICATION(kit().app);
  bool borrowed = false;  // registered here only to send this notice
  if (!primary_on_bus(app)) {
    app = g_application_new(VF_APPLICATION_ID, G_APPLICATION_DEFAULT_FLAGS);
    if (!register_application(app)) return 0;
    // No session bus, or another copy holds the name: no notification from this one. The
    // registered application is kept, unused, until the process ends (GIO has no way to
    // unregister it before it is dropped).
    if (!primary_on_bus(app)) return 0;
    borrowed = true;
  }
  GNotification* n = g_notification_new(title);
  g_notification_set_body(n, text);
  GIcon* icon = g_themed_icon_new("versefold-web");
  g_notification_set_icon(n, icon);
  g_object_unref(icon);
  g_application_send_notification(app, nullptr, n);
  g_object_unref(n);
  g_dbus_connection_flush_sync(g_application_get_dbus_connection(app), nullptr, nullptr);
  // A copy without a window holds no claim: the name goes back at once.
  if (borrowed) release_name(app);
  return 1;
}

// Runs `body`, which gives a window status and may set a reason, so that no C++ exception
// crosses the C interface: one that escapes the kit is the window's failure. On
// VF_WINDOW_FAILED the reason goes to `error`.
template <class Body>
int guarded(char* error, size_t error_len, Body body) {
  std::string reason;
  int status = VF_WINDOW_FAILED;
  try {
    status = body(reason);
  } catch (const std::exception& e) {
    reason = e.what();
    status = VF_WINDOW_FAILED;
  } catch (...) {
    reason = "unexpected failure";
    status = VF_WINDOW_FAILED;
  }
  if (status == VF_WINDOW_FAILED && error != nullptr && error_len > 0)
    g_strlcpy(error, reason.c_str(), error_len);
  return status;
}

}  // namespace

extern "C" VF_WINDOW_EXPORT int versefold_window_start(const vf_window_args* args, char* error,
                                                       size_t error_len) {
  return guarded(error, error_len, [args](std::string& reason) {
    if (args != nullptr && args->title != nullptr) return start_once(*args);
    reason = "no window arguments";
    return static_cast<int>(VF_WINDOW_FAILED);
  });
}

extern "C" VF_WINDOW_EXPORT int versefold_window_notify(const char* title, const char* text) {
  if (title == nullptr || text == nullptr) return 0;
  try {
    return notify(title, text);
  } catch (...) {
    return 0;  // nothing was handed to the desktop
  }
}

extern "C" VF_WINDOW_EXPORT int versefold_window_run(const vf_window_args* args, char* error,
                                                     size_t error_len) {
  return guarded(error, error_len, [args](std::string& reason) {
    if (args != nullptr && args->title != nullptr && args->address != nullptr)
      return run_window(*args, reason);
    reason = "no window arguments";
    return static_cast<int>(VF_WINDOW_FAILED);
  });
}
