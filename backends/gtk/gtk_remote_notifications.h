#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "backends/gtk/gtk_push_client.h"
#include "backends/gtk/unifiedpush/unifiedpush_connector.h"
#include "platform/application.h"

namespace vorka::gtk {

/// The desktop's push service as the app's remote-notification registration:
/// a UnifiedPush distributor on the session bus. The endpoint it issues is
/// the device token; a failure reaches the delegate with a description that
/// says what to fix. Main thread only.
class GtkRemoteNotifications final : public UnifiedPushConnector::Listener {
 public:
  /// Where messages for our subscription go, still encrypted.
  using MessageSink = std::function<void(std::vector<std::uint8_t> message)>;

  /// `description`: the name the distributor shows for the app.
  GtkRemoteNotifications(std::string applicationId, std::string description, GtkPushClient& client,
                         platform::Log& log, std::optional<std::string> distributorChoice);
  ~GtkRemoteNotifications() override = default;

  /// Registers (again, with the saved connector token) on `connection`, the
  /// one that owns the app id's bus name. From then on `delegate` also hears
  /// the push service's facts: a distributor we could use taking its name on
  /// the bus (the user's chosen one, when there is a choice), and the
  /// distributor ending the subscription.
  void registerApp(GDBusConnection* connection, platform::ApplicationDelegate& delegate,
                   platform::Application& application);
  void setMessageSink(MessageSink sink) { sink_ = std::move(sink); }
  /// Offers the connector on `connection` before the app owns its name, with
  /// the token saved by an earlier run, so that a message sent the moment the
  /// name appears finds both.
  void serve(GDBusConnection* connection);

 private:
  void ensureConnector(GDBusConnection* connection);
  void onNewEndpoint(std::string endpoint) override;
  void onRegistrationFailed(std::string description) override;
  void onUnregistered() override;
  void onMessage(std::vector<std::uint8_t> message, std::string messageId) override;
  void onBadEndpoint(std::string description) override;
  void onRefusedMessage(std::string description) override;
  static void onNameOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar*, GVariant* parameters, gpointer self);

  std::string applicationId_;
  std::string description_;
  GtkPushClient& client_;
  platform::Log& log_;
  std::optional<std::string> choice_;
  std::unique_ptr<UnifiedPushConnector> connector_;
  platform::ApplicationDelegate* delegate_ = nullptr;
  platform::Application* application_ = nullptr;
  MessageSink sink_;
  BusSignal distributorWatch_;
};

}  // namespace vorka::gtk
