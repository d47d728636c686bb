/*
 * Ties the app's delegate to a UnifiedPush connector on the session bus. registerApp remembers the
 * delegate, puts the connector on the bus and asks for a subscription with the client's token and
 * key; the outcome comes back later through the on... callbacks. serve offers the connector
 * without registering, so callbacks may run while no delegate is set. Message bodies go to the
 * sink, not to the delegate.
 */
#include "platform/gtk/gtk_remote_notifications.h"

namespace vorka::gtk {

namespace {
constexpr const char* kDescription = "Vorka";
}

GtkRemoteNotifications::GtkRemoteNotifications(std::string applicationId, GtkPushClient& client,
                                               platform::Log& log,
                                               std::optional<std::string> distributorChoice)
    : applicationId_(std::move(applicationId)),
      client_(client),
      log_(log),
      choice_(std::move(distributorChoice)) {}

GtkRemoteNotifications::~GtkRemoteNotifications() = default;

void GtkRemoteNotifications::registerApp(GDBusConnection* connection,
                                         platform::ApplicationDelegate& delegate,
                                         platform::Application& application) {
  // Kept as plain pointers for the later callbacks, so both objects must outlive their use there.
  // They are set together, which is why testing delegate_ alone also covers application_.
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
  // Serving comes before registering because the distributor answers by calling the connector over
  // the bus.
  if (!connector_->serve(&error)) {
    delegate.didFailToRegisterForRemoteNotificationsWithError(
        application,
        platform::Error{"cannot offer the push connector on the session bus: " + error});
    return;
  }
  connector_->registerApp(client_.connectorToken(), client_.vapidPublicKey());
}

void GtkRemoteNotifications::ensureConnector(GDBusConnection* connection) {
  // Made once and then reused: a different connection passed later has no effect.
  if (!connector_) {
    connector_ = std::make_unique<UnifiedPushConnector>(connection, applicationId_, kDescription,
                                                        *this, choice_);
  }
}

void GtkRemoteNotifications::serve(GDBusConnection* connection) {
  if (!connection) return;
  ensureConnector(connection);
  std::string error;
  if (!connector_->serve(&error))
    log_.write("[vorka] push: cannot offer the push connector on the session bus: " + error);
}

// The endpoint text itself is the device token, byte for byte and without a terminating zero:
// "https" would give five bytes. Before registerApp there is nobody to tell, and the endpoint is
// dropped.
void GtkRemoteNotifications::onNewEndpoint(std::string endpoint) {
  if (!delegate_) return;
  delegate_->didRegisterForRemoteNotificationsWithDeviceToken(
      *application_, std::vector<std::uint8_t>(endpoint.begin(), endpoint.end()));
}

void GtkRemoteNotifications::onRegistrationFailed(std::string description) {
  if (delegate_)
    delegate_->didFailToRegisterForRemoteNotificationsWithError(*application_,
                                                                platform::Error{description});
}

void GtkRemoteNotifications::onUnregistered() {
  // The distributor ended the subscription: start a fresh one.
  log_.write("[vorka] push: the push distributor ended the subscription; registering afresh");
  client_.endSubscription();
  // Tested after endSubscription, so the check and the token read below see the state that call
  // leaves.
  if (!client_.hasKeys()) {
    if (delegate_)
      delegate_->didFailToRegisterForRemoteNotificationsWithError(
          *application_, platform::Error{"the push subscription has no keys (see the line above)"});
    return;
  }
  if (connector_) connector_->registerApp(client_.connectorToken(), client_.vapidPublicKey());
}

void GtkRemoteNotifications::onMessage(std::vector<std::uint8_t> message, std::string) {
  if (sink_) sink_(std::move(message));
}

void GtkRemoteNotifications::onBadEndpoint(std::string description) {
  log_.write("[vorka] push: " + description);
}

}  // namespace vorka::gtk
