/*
 * Builds native GTK message boxes that follow the language and direction of the page shown in the
 * web view. A script run inside the page posts its lang and dir as one "lang|dir" text, which the
 * parser turns into a language and a right-to-left flag. The box takes its button labels and
 * layout from that value and returns at once. The reply comes later, through the callback, from
 * GTK's main loop.
 */
#include "page_dialog.h"

#include <memory>
#include <utility>

namespace pos {
namespace {

// The widget and every child it holds, internal ones too, laid out in one direction.
void set_direction_deep(GtkWidget* widget, GtkTextDirection direction) {
    // GTK keeps a direction per widget and children don't inherit it, hence the walk through the
    // whole tree.
    gtk_widget_set_direction(widget, direction);
    if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(
            GTK_CONTAINER(widget),
            +[](GtkWidget* child, gpointer data) {
                set_direction_deep(child, static_cast<GtkTextDirection>(GPOINTER_TO_INT(data)));
            },
            GINT_TO_POINTER(direction));
    }
}

// The smallest width of the dialog, so a short question is not lost in a tiny box.
constexpr int kMinWidth = 360;

}  // namespace

// The first report always goes out: a root with neither attribute still yields "|", which differs
// from the initial empty text. The root may not exist yet when the script runs, so watching then
// waits for DOMContentLoaded.
std::string page_language_script(std::string_view handler) {
    std::string script = R"JS((function () {
  if (window.top !== window || location.protocol !== 'pos:') return;
  var last = '';
  function send() {
    var root = document.documentElement;
    if (!root) return;
    var now = (root.getAttribute('lang') || '') + '|' + (root.getAttribute('dir') || '');
    if (now === last) return;
    last = now;
    try { window.webkit.messageHandlers.HANDLER.postMessage(now); } catch (e) {}
  }
  function watch() {
    send();
    new MutationObserver(send).observe(document.documentElement, { attributes: true, attributeFilter: ['lang', 'dir'] });
  }
  if (document.documentElement) watch();
  else document.addEventListener('DOMContentLoaded', watch, { once: true });
})();)JS";
    const std::string name(handler);
    // The name is pasted in as a JavaScript property, so it must be a valid identifier. It must
    // not contain HANDLER, because the search resumes at the start of the inserted name.
    for (std::size_t at = script.find("HANDLER"); at != std::string::npos; at = script.find("HANDLER", at))
        script.replace(at, 7, name);
    return script;
}

PageLanguage parse_page_language(std::string_view text) {
    PageLanguage out;
    const std::size_t bar = text.find('|');
    const std::string_view lang = text.substr(0, bar);
    const std::string_view dir = bar == std::string_view::npos ? std::string_view() : text.substr(bar + 1);
    out.lang = lang.empty() ? "ar" : std::string(lang);
    // An explicit dir wins over the language: "en|rtl" is right-to-left, "ar|" is too by its
    // language, and "en|" is not. Empty text counts as Arabic, so right-to-left.
    if (dir == "rtl")
        out.rtl = true;
    else if (dir == "ltr")
        out.rtl = false;
    else
        out.rtl = out.lang.rfind("ar", 0) == 0;
    return out;
}

PageDialogLabels page_dialog_labels(const PageLanguage& language) {
    if (language.lang.rfind("ar", 0) == 0) return {"نعم", "لا", "حسناً"};
    return {"Yes", "No", "OK"};
}

GtkWidget* show_page_dialog(GtkWindow* parent, const std::string& title, const std::string& message,
                            bool confirm, const PageLanguage& language, std::function<void(bool)> answer) {
    const PageDialogLabels labels = page_dialog_labels(language);
    // The message goes through "%s" so that a percent sign in it stays plain text. GTK's stock
    // buttons are left out because they would follow the system locale, not the page.
    GtkWidget* box = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE,
                                            "%s", message.c_str());
    if (confirm) {
        gtk_dialog_add_button(GTK_DIALOG(box), labels.no, GTK_RESPONSE_NO);
        gtk_dialog_add_button(GTK_DIALOG(box), labels.yes, GTK_RESPONSE_YES);
        gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_YES);
    } else {
        gtk_dialog_add_button(GTK_DIALOG(box), labels.ok, GTK_RESPONSE_OK);
        gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    }
    gtk_window_set_title(GTK_WINDOW(box), title.c_str());
    if (parent) gtk_window_set_transient_for(GTK_WINDOW(box), parent);
    gtk_window_set_position(GTK_WINDOW(box), parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(GTK_WINDOW(box), TRUE);
    gtk_widget_set_size_request(box, kMinWidth, -1);
    // Runs after the buttons are added, so the walk reaches them too.
    set_direction_deep(box, language.rtl ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR);

    // The callback lives until the one response (Escape or closing the box answers no).
    auto* held = new std::function<void(bool)>(std::move(answer));
    // The closure owns the callback and frees it with the box. A box destroyed along with its
    // parent emits no response, so the answer is then never called.
    g_signal_connect_data(
        box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
            auto* reply = static_cast<std::function<void(bool)>*>(data);
            if (*reply) {
                // Emptied before the call, so a second response arriving while the answer runs
                // finds nothing to call.
                auto once = std::move(*reply);
                *reply = nullptr;
                once(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK);
            }
            gtk_widget_destroy(GTK_WIDGET(d));
        }),
        held, +[](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
        static_cast<GConnectFlags>(0));
    gtk_widget_show_all(box);
    // GTK owns the box; the pointer is good only until the response destroys it.
    return box;
}

}  // namespace pos
