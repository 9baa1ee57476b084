/* Stands in for the desktop's notification service (org.freedesktop.Notifications) on the
   session bus of a window test: each notification it is sent is appended to the file named by
   its argument, its application name, summary and body one line each (new lines in the body
   written as "\n"). It also holds org.gtk.Notifications, as GNOME Shell does, and drops what
   comes through it unrecorded, as GNOME Shell drops the notices of an application without a
   menu entry of its identifier, so that a notice sent through GIO's own interface is lost here
   as it is there. It says "ready" on standard output once it holds both names. */

#include <gio/gio.h>

#include <cstdio>
#include <cstring>

static const char* introspection =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "</method></interface></node>";

static const char* gtk_introspection =
    "<node><interface name='org.gtk.Notifications'>"
    "<method name='AddNotification'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='a{sv}' direction='in'/></method>"
    "<method name='RemoveNotification'><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/></method></interface></node>";

static const char* record_path;
static int names_held = 0;
static guint next_id = 1;

static void write_escaped(FILE* f, const char* text) {
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '\n')
      fputs("\\n", f);
    else
      fputc(*c, f);
  }
  fputc('\n', f);
}

static void on_call(GDBusConnection* bus, const char* sender, const char* path,
                    const char* interface, const char* method, GVariant* params,
                    GDBusMethodInvocation* call, gpointer data) {
  (void)bus, (void)sender, (void)path, (void)interface, (void)data;
  if (strcmp(method, "Notify") == 0) {
    const char *app, *icon, *summary, *body;
    guint32 replaces;
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, NULL,
                  NULL, NULL);
    FILE* f = fopen(record_path, "a");
    if (f != NULL) {
      write_escaped(f, app);
      write_escaped(f, summary);
      write_escaped(f, body);
      fclose(f);
    }
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", next_id++));
  } else if (strcmp(method, "GetCapabilities") == 0) {
    const char* none[] = {NULL};
    g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", none));
  } else if (strcmp(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(call,
                                          g_variant_new("(ssss)", "stand-in", "tests", "1", "1.2"));
  } else {
    g_dbus_method_invocation_return_value(call, NULL);
  }
}

static void on_gtk_call(GDBusConnection* bus, const char* sender, const char* path,
                        const char* interface, const char* method, GVariant* params,
                        GDBusMethodInvocation* call, gpointer data) {
  (void)bus, (void)sender, (void)path, (void)interface, (void)method, (void)params, (void)data;
  g_dbus_method_invocation_return_value(call, NULL);
}

static void on_acquired(GDBusConnection* bus, const char* name, gpointer data) {
  (void)bus, (void)name, (void)data;
  if (++names_held < 2) return;
  printf("ready\n");
  fflush(stdout);
}

static void on_bus(GDBusConnection* bus, const char* name, gpointer data) {
  (void)name;
  static const GDBusInterfaceVTable vtable = {on_call, NULL, NULL, {0}};
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, NULL);
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0],
                                    &vtable, data, NULL, NULL);
}

static void on_gtk_bus(GDBusConnection* bus, const char* name, gpointer data) {
  (void)name;
  static const GDBusInterfaceVTable vtable = {on_gtk_call, NULL, NULL, {0}};
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(gtk_introspection, NULL);
  g_dbus_connection_register_object(bus, "/org/gtk/Notifications", info->interfaces[0], &vtable,
                                    data, NULL, NULL);
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  record_path = argv[1];
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                 on_bus, on_acquired, NULL, NULL, NULL);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.gtk.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                 on_gtk_bus, on_acquired, NULL, NULL, NULL);
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
