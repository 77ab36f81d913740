// The web view's alert and confirm boxes as dialogs of the program: centred on the window, in the
// interface's language and reading direction.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>

namespace pos {

// The interface's language as its page states it on the root element (`lang`, `dir`).
struct PageLanguage {
    std::string lang = "ar";
    bool rtl = true;
};

// The page script that sends the root element's "lang|dir" to the script message handler
// `handler` at start and on every change (the interface's own pages only).
std::string page_language_script(std::string_view handler);

// Reads "lang|dir" as the script sends it; a missing or unknown direction follows the language.
PageLanguage parse_page_language(std::string_view text);

struct PageDialogLabels {
    const char* yes;
    const char* no;
    const char* ok;
};

// The buttons' texts in the page's language (Arabic, else English).
PageDialogLabels page_dialog_labels(const PageLanguage& language);

// Shows a modal confirm (yes/no) or alert (ok) dialog centred on `parent`, laid out in the page's
// direction; `answer` is called once, with true for yes or ok. Enter answers yes, Escape no.
// Gives the dialog, which destroys itself once answered.
GtkWidget* show_page_dialog(GtkWindow* parent, const std::string& title, const std::string& message,
                            bool confirm, const PageLanguage& language, std::function<void(bool)> answer);

}  // namespace pos
