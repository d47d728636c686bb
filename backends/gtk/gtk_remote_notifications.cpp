#include "backends/gtk/gtk_remote_notifications.h"

#include "support/glib/callback_guard.h"

namespace vorka::gtk {

namespace {
// The namespace every distributor's bus name is in, without its final dot.
constexpr const char* kDistributorNamespace = "org.unifiedpush.Distributor";
}  // namespace

GtkRemoteNotifications::GtkRemoteNotifications(std::string applicationId, std::string description,
                                               GtkPushClient& client, platform::Log& log,
                                               std::optional<std::string> distributorChoice)
    : applicationId_(std::move(applicationId)),
      description_(std::move(description)),
      client_(client),
      log_(log),
      choice_(std::move(distributorChoice)) {}

void GtkRemoteNotifications::registerApp(GDBusConnection* connection,
                                         platform::ApplicationDelegate& delegate,
                                         platform::Application& application) {
  delegate_ = &delegate;
  application_ = &application;
  if (!connection) {
    delegate.didFailToRegisterForRemoteNotificationsWithError(
        application, platform::Error{"there is no D-Bus session bus, so no push distributor "
                                     "can be reached; start Vorka inside a desktop session"});
    return;
  }
  if (!client_.hasKeys()) {
    delegate.didFailToRegisterForRemoteNotificationsWithError(
        application, platform::Error{"the push subscription has no keys (see the line above)"});
    return;
  }
  ensureConnector(connection);
  std::string error;
  if (!connector_->serve(&error)) {
    delegate.didFailToRegisterForRemoteNotificationsWithError(
        application,
        platform::Error{"cannot offer the push connector on the session bus: " + error});
    return;
  }
  connector_->registerApp(client_.connectorToken(), client_.vapidPublicKey());
}

void GtkRemoteNotifications::ensureConnector(GDBusConnection* connection) {
  if (connector_) return;
  connector_ = std::make_unique<UnifiedPushConnector>(connection, applicationId_, description_,
                                                      *this, choice_);
  // Distributors that start after us (a desktop's login starts them in any
  // order) are seen from the first moment: the bus tells every name that
  // takes an owner in the distributors' namespace.
  distributorWatch_ = BusSignal(
      connection,
      g_dbus_connection_signal_subscribe(
          connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
          "/org/freedesktop/DBus", kDistributorNamespace, G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE,
          guarded<&GtkRemoteNotifications::onNameOwnerChanged>, this, nullptr));
}

void GtkRemoteNotifications::onNameOwnerChanged(GDBusConnection*, const gchar*, const gchar*,
                                                const gchar*, const gchar*, GVariant* parameters,
                                                gpointer data) {
  auto* self = static_cast<GtkRemoteNotifications*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
  const gchar* name = nullptr;
  const gchar* oldOwner = nullptr;
  const gchar* newOwner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", &name, &oldOwner, &newOwner);
  // Only a name that was free and now has an owner is a distributor appearing.
  if (*oldOwner || !*newOwner) return;
  if (self->choice_ && !self->choice_->empty()) {
    std::string wanted = *self->choice_;
    if (wanted.rfind(UnifiedPushConnector::kDistributorPrefix, 0) != 0)
      wanted = UnifiedPushConnector::kDistributorPrefix + wanted;
    if (wanted != name) return;
  }
  // Before the first registration of this run there is nobody to tell, and
  // nothing to try again.
  if (!self->delegate_) return;
  try {
    self->delegate_->pushServiceDidAppear(*self->application_);
  } catch (const std::exception& e) {
    self->log_.write(std::string("[vorka] push: a push distributor appeared, but registering "
                                 "failed: ") +
                     e.what());
  }
}

void GtkRemoteNotifications::serve(GDBusConnection* connection) {
  if (!connection) return;
  ensureConnector(connection);
  std::string error;
  if (!connector_->serve(&error)) {
    log_.write("[vorka] push: cannot offer the push connector on the session bus: " + error);
    return;
  }
  // A message waiting for us is for the token of an earlier run; a file read
  // of a few hundred bytes, before the name is ours.
  if (auto token = client_.savedConnectorToken()) connector_->expectToken(*token);
}

void GtkRemoteNotifications::onNewEndpoint(std::string endpoint) {
  if (!delegate_) return;
  delegate_->didRegisterForRemoteNotificationsWithDeviceToken(*application_,
                                                              deviceTokenOf(endpoint));
}

void GtkRemoteNotifications::onRegistrationFailed(std::string description) {
  if (delegate_)
    delegate_->didFailToRegisterForRemoteNotificationsWithError(*application_,
                                                                platform::Error{description});
}

void GtkRemoteNotifications::onUnregistered() {
  // The subscription is over whatever comes next: its keys are dropped for a
  // fresh pair, and whether to register that one is the delegate's call.
  log_.write("[vorka] push: the push distributor ended the subscription");
  client_.endSubscription();
  if (delegate_) delegate_->pushServiceDidEndSubscription(*application_);
}

void GtkRemoteNotifications::onMessage(std::vector<std::uint8_t> message, std::string) {
  if (sink_) sink_(std::move(message));
}

void GtkRemoteNotifications::onBadEndpoint(std::string description) {
  log_.write("[vorka] push: " + description);
}

void GtkRemoteNotifications::onRefusedMessage(std::string description) {
  log_.write("[vorka] push: " + description);
}

}  // namespace vorka::gtk
