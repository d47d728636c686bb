// Loaded into every web process the app starts: runs the app's own calls
// into the page (the pause and resume calls, the push token) as plain script
// of the main frame. The engine's evaluation from the app's side runs as if
// the user had just tapped the page, so a page's hook could open windows and
// start downloads on its own; script run here carries no gesture at all.
//
// Nothing in the page can reach this: the messages come from the app's side
// of the engine only.
//
// It also gives every main-frame document the function that posts a page
// message to the app, and tells the app the origin of the document that
// posted it. That origin is read here, in the document's own process, from
// the document's own `location`: the app's side knows only the view's
// address, which names a load under way before its document has come.
#include <webkit/webkit-web-process-extension.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "backends/gtk/web_process/page_scripts.h"
#include "support/glib/glib_ptr.h"

namespace {

gboolean onMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer) noexcept {
  if (g_strcmp0(webkit_user_message_get_name(message), vorka::gtk::kRunPageScript) != 0)
    return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  // Deprecated for engines whose main frame may live in another process;
  // this one keeps a page's main frame in its page's process.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
#pragma GCC diagnostic pop
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING) && frame) {
    gsize length = 0;
    const char* script = g_variant_get_string(parameters, &length);
    if (const auto context = vorka::glib::adopt(webkit_frame_get_js_context(frame))) {
      // Result and errors are the page's business; the caller wants neither.
      const auto result = vorka::glib::adopt(
          jsc_context_evaluate(context.get(), script, static_cast<gssize>(length)));
      jsc_context_clear_exception(context.get());
    }
  }
  // Said when it has run, so the app knows the script reached a page.
  webkit_user_message_send_reply(message,
                                 webkit_user_message_new(vorka::gtk::kRunPageScript, nullptr));
  return TRUE;
}

void onPageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) noexcept {
  g_signal_connect(page, "user-message-received", G_CALLBACK(onMessage), nullptr);
}

// ---- Page messages ------------------------------------------------------------

WebKitWebProcessExtension* theExtension = nullptr;

// The page's two callbacks, held until the app answers.
struct PendingAnswer {
  vorka::glib::GObjectPtr<JSCValue> resolve;
  vorka::glib::GObjectPtr<JSCValue> reject;
};

std::string stringProperty(JSCValue* object, const char* name) {
  if (!object || !jsc_value_is_object(object)) return {};
  const auto value = vorka::glib::adopt(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return {};
  const vorka::glib::GCharPtr text(jsc_value_to_string(value.get()));
  return text ? text.get() : "";
}

// What the page's callback throws is the page's business.
void call(JSCValue* function, const char* first, const char* second) {
  const auto result = second
                          ? vorka::glib::adopt(jsc_value_function_call(
                                function, G_TYPE_STRING, first, G_TYPE_STRING, second, G_TYPE_NONE))
                          : vorka::glib::adopt(jsc_value_function_call(function, G_TYPE_STRING,
                                                                       first, G_TYPE_NONE));
  jsc_context_clear_exception(jsc_value_get_context(function));
}

void reject(JSCValue* rejectFunction, const char* name, const char* message) {
  call(rejectFunction, name, message);
}

void onAnswer(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<PendingAnswer> pending(static_cast<PendingAnswer*>(data));
  const auto answer = vorka::glib::adopt(
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr));
  GVariant* parameters = answer ? webkit_user_message_get_parameters(answer.get()) : nullptr;
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bsss)"))) {
    // The view has gone, or did not understand the message.
    reject(pending->reject.get(), "AbortError", "the app did not answer");
    return;
  }
  gboolean ok = FALSE;
  const char* json = nullptr;
  const char* errorName = nullptr;
  const char* errorMessage = nullptr;
  g_variant_get(parameters, "(b&s&s&s)", &ok, &json, &errorName, &errorMessage);
  if (ok) {
    call(pending->resolve.get(), json, nullptr);
  } else {
    reject(pending->reject.get(), errorName, errorMessage);
  }
}

// `__vorkaPageMessage(handler, json, resolve, reject)`.
void onPost(const char* handler, const char* json, JSCValue* resolve, JSCValue* rejectFunction,
            gpointer pageId) noexcept {
  if (!resolve || !rejectFunction || !jsc_value_is_function(resolve) ||
      !jsc_value_is_function(rejectFunction)) {
    if (JSCContext* context = jsc_context_get_current())
      jsc_context_throw_with_name(context, "TypeError", "resolve and reject must be functions");
    return;
  }
  WebKitWebPage* page = theExtension
                            ? webkit_web_process_extension_get_page(
                                  theExtension, static_cast<guint64>(GPOINTER_TO_SIZE(pageId)))
                            : nullptr;
  if (!page) {
    reject(rejectFunction, "AbortError", "the page has gone");
    return;
  }
  // The function lives in the window of one document, the one whose own
  // `location` this is: `location` and its parts are unforgeable, so no
  // script of the page can make them say anything else.
  const auto global =
      vorka::glib::adopt(jsc_context_get_global_object(jsc_value_get_context(resolve)));
  const auto location = vorka::glib::adopt(jsc_value_object_get_property(global.get(), "location"));
  std::string protocol = stringProperty(location.get(), "protocol");
  if (!protocol.empty() && protocol.back() == ':') protocol.pop_back();
  const std::string host = stringProperty(location.get(), "hostname");
  const std::string portText = stringProperty(location.get(), "port");
  const long port = portText.empty() ? 0 : std::strtol(portText.c_str(), nullptr, 10);

  auto* pending = new PendingAnswer{vorka::glib::ref(resolve), vorka::glib::ref(rejectFunction)};
  webkit_web_page_send_message_to_view(
      page,
      webkit_user_message_new(
          vorka::gtk::kPageMessage,
          g_variant_new("(ssssq)", handler ? handler : "", json ? json : "", protocol.c_str(),
                        host.c_str(), static_cast<guint16>(port))),
      nullptr, onAnswer, pending);
}

void onWindowCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                     gpointer) noexcept {
  // The main frame's documents only: a frame has no way to the app of its own.
  if (!webkit_frame_is_main_frame(frame)) return;
  const auto context =
      vorka::glib::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  if (!context) return;
  const auto function = vorka::glib::adopt(jsc_value_new_function(
      context.get(), vorka::gtk::kPageMessageFunction, G_CALLBACK(onPost),
      GSIZE_TO_POINTER(static_cast<gsize>(webkit_web_page_get_id(page))), nullptr, G_TYPE_NONE, 4,
      G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE));
  const auto global = vorka::glib::adopt(jsc_context_get_global_object(context.get()));
  jsc_value_object_define_property_data(global.get(), vorka::gtk::kPageMessageFunction,
                                        JSC_VALUE_PROPERTY_CONFIGURABLE, function.get());
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(
    WebKitWebProcessExtension* extension) {
  theExtension = extension;
  g_signal_connect(extension, "page-created", G_CALLBACK(onPageCreated), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(onWindowCleared), nullptr);
}
