/*
 * Lets the page call the program's commands and get their results as promises. A script injected
 * into the page posts each call as JSON text; on_message checks the page's address and the call's
 * form, and route offers it to the extension commands and then to the dispatcher. The answer goes
 * back through a resolver, which may be called from another thread because it hands the reply to
 * the main thread.
 */
#include "bridge.h"

#include <memory>
#include <string>

#include "commands/dispatcher.h"
#include "extensions.h"
#include "json_form.h"
#include "main_thread.h"
#include "page_origin.h"
#include "shell/navigation_policy.h"

namespace harvoke::desktop {

namespace {

// The injected script spells this name out in messageHandlers.harvoke, so the two must change
// together.
constexpr const char* kHandlerName = "harvoke";

// Each call travels as JSON text and its answer comes back as JSON text {ok, value}, so
// results and error texts reach the page exactly as the command wrote them.
constexpr const char* kInvokeScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.harvoke;
  const invoke = (command, args = {}) =>
    handler.postMessage(JSON.stringify({ command, args })).then((reply) => {
      const answer = JSON.parse(reply);
      if (answer.ok) return answer.value;
      throw answer.value;
    });
  Object.defineProperty(window, '__HARVOKE__', { value: Object.freeze({ invoke }) });
})();)JS";

// The page's pending promise; answered once, on the main thread.
class PageReply {
 public:
  // Takes a reference to both objects because the answer may come long after the signal handler
  // has returned.
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PageReply() { release(); }
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  void send(const std::string& answer_json) {
    // After the first answer reply_ is null, so a second one is dropped.
    if (reply_ == nullptr) return;
    JSCValue* value = jsc_value_new_string(context_, answer_json.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
    release();
  }

 private:
  void release() {
    if (reply_ == nullptr) return;
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
    reply_ = nullptr;
    context_ = nullptr;
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

commands::Resolver resolver_for(std::shared_ptr<PageReply> page) {
  // Copies of the resolver share one PageReply through the pointer. The JSON text is built on the
  // calling thread, and only the sending waits for the main thread.
  return [page](commands::Answer answer) {
    std::string text = json_form::dump(Json{{"ok", answer.ok}, {"value", std::move(answer.value)}});
    run_on_main_thread([page, text = std::move(text)] { page->send(text); });
  };
}

void reject(const commands::Resolver& resolver, const std::string& text) { resolver({false, Json(text)}); }

void route(Shell& shell, commands::Invocation invocation) {
  // Name and resolver are copied first, because the invocation is moved into the dispatcher and
  // both are still needed if no one knows the command.
  const std::string name = invocation.name;
  const commands::Resolver resolver = invocation.resolver;
  if (run_extension_command(shell, invocation)) return;
  if (commands::dispatch_command(shell.state, std::move(invocation))) return;
  reject(resolver, "command " + name + " not found");
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  const commands::Resolver resolver = resolver_for(std::make_shared<PageReply>(reply, jsc_value_get_context(message)));

  // Only the app's own page reaches the commands.
  const char* page_address = shell.main_view != nullptr ? webkit_web_view_get_uri(shell.main_view) : nullptr;
  // A view that is missing or has no address yet is refused as well.
  if (page_address == nullptr || !shell::is_app_address(page_address, kPageOrigin)) {
    reject(resolver, "Commands are only available to the Harvoke page");
    return TRUE;
  }
  Json call;
  if (jsc_value_is_string(message)) {
    gchar* text = jsc_value_to_string(message);
    try {
      call = json_form::parse(text);
    } catch (const std::exception&) {
    }
    // Reached after a failed parse too, as the exception is swallowed above; call then stays null
    // and is refused below.
    g_free(text);
  }
  // The object test comes first because the lookups after it need an object.
  if (!call.is_object() || !call.contains("command") || !call["command"].is_string()) {
    reject(resolver, "invalid invocation");
    return TRUE;
  }
  Json args = call.contains("args") ? call["args"] : Json::object();
  route(shell, {call["command"].get<std::string>(), std::move(args), resolver});
  return TRUE;
}

}  // namespace

void install_bridge(WebKitUserContentManager* content, Shell& shell) {
  // Injected at document start, so the invoke function exists before the page's own scripts run,
  // and only in the top frame, so embedded frames do not get it.
  WebKitUserScript* script =
      webkit_user_script_new(kInvokeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
  // The detail after "::" limits the signal to messages for this handler.
  const std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), &shell);
}

}  // namespace harvoke::desktop
