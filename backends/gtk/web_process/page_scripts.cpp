// Loaded into every web process the app starts: runs the app's own calls
// into the page (the pause and resume calls, the push token) as plain script
// of the main frame. The engine's evaluation from the app's side runs as if
// the user had just tapped the page, so a page's hook could open windows and
// start downloads on its own; script run here carries no gesture at all.
//
// Nothing in the page can reach this: the messages come from the app's side
// of the engine only.
#include <webkit/webkit-web-process-extension.h>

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

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(
    WebKitWebProcessExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(onPageCreated), nullptr);
}
