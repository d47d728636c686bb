/*
 * Answers whether the app may notify by reading the desktop's own per-app switch through
 * GSettings. The answer is read afresh for each request and handed over before
 * requestAuthorization returns.
 */
#include "platform/gtk/gtk_user_notifications.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>

#include "platform/gtk/glib_ptr.h"

namespace vorka::gtk {

namespace {

// GNOME's per-app notification switch; other desktops have none we can read.
constexpr const char* kAppSchema = "org.gnome.desktop.notifications.application";
constexpr const char* kAppPath = "/org/gnome/desktop/notifications/application/";

}  // namespace

GtkUserNotificationCenter::GtkUserNotificationCenter(std::string applicationId)
    : applicationId_(std::move(applicationId)) {}

bool GtkUserNotificationCenter::notificationsAllowed() const {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return true;
  // Looked up first because GSettings aborts the program when asked for a schema that is not
  // installed; a desktop without it counts as allowing.
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kAppSchema, TRUE);
  if (!schema) return true;
  // The desktop names the app's settings after its id: lower case, dashes.
  std::string id = applicationId_;
  // For example, "org.Example.App" becomes "org-example-app", which then sits between kAppPath and
  // a closing slash, as GSettings paths must end in one.
  std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) {
    return c == '.' ? '-' : static_cast<char>(std::tolower(c));
  });
  const std::string path = std::string(kAppPath) + id + "/";
  auto settings = adopt(g_settings_new_full(schema, nullptr, path.c_str()));
  // The settings object holds its own reference to the schema.
  g_settings_schema_unref(schema);
  return g_settings_get_boolean(settings.get(), "enable");
}

void GtkUserNotificationCenter::requestAuthorization(unsigned, AuthorizationCompletion completion) {
  completion(notificationsAllowed(), std::nullopt);
}

}  // namespace vorka::gtk
