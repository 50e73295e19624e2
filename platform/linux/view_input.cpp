#include "platform/linux/view_input.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "platform/zoom_levels.h"

namespace ombrel::platform {

namespace {

constexpr char kWheelKey[] = "ombrel-zoom-wheel";
void zoom(WebKitWebView* view, ZoomStep step) {
  webkit_web_view_set_zoom_level(view, next_zoom_level(webkit_web_view_get_zoom_level(view), step));
}

// Ahead of the page, as in a browser: the page never sees these keys.
gboolean on_key(GtkWidget* widget, GdkEventKey* event, gpointer inspector) {
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  // Ctrl + Shift + I (or F12) opens the inspector where there is one, as in a browser.
  if (inspector && ((mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) &&
                     (event->keyval == GDK_KEY_I || event->keyval == GDK_KEY_i)) ||
                    (mods == 0 && event->keyval == GDK_KEY_F12))) {
    webkit_web_inspector_show(webkit_web_view_get_inspector(WEBKIT_WEB_VIEW(widget)));
    return TRUE;
  }
  if ((mods & ~GDK_SHIFT_MASK) != GDK_CONTROL_MASK) return FALSE;
  std::optional<ZoomStep> step;
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      step = ZoomStep::In;
      break;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
      step = ZoomStep::Out;
      break;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
    case GDK_KEY_KP_Insert:  // keypad 0 with Num Lock off
      step = ZoomStep::Reset;
      break;
    default:
      return FALSE;
  }
  zoom(WEBKIT_WEB_VIEW(widget), *step);
  return TRUE;
}

gboolean on_scroll(GtkWidget* widget, GdkEventScroll* event, gpointer) {
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  if (mods != GDK_CONTROL_MASK) return FALSE;
  auto* view = WEBKIT_WEB_VIEW(widget);
  if (event->direction == GDK_SCROLL_UP) {
    zoom(view, ZoomStep::In);
  } else if (event->direction == GDK_SCROLL_DOWN) {
    zoom(view, ZoomStep::Out);
  } else if (event->direction == GDK_SCROLL_SMOOTH) {
    // Touchpads send fractions of a notch: one step per whole notch.
    auto* kept = static_cast<double*>(g_object_get_data(G_OBJECT(widget), kWheelKey));
    *kept += event->delta_y;
    while (std::abs(*kept) >= 1) {
      zoom(view, *kept < 0 ? ZoomStep::In : ZoomStep::Out);
      *kept -= std::copysign(1.0, *kept);
    }
  }
  return TRUE;  // a Ctrl + wheel never scrolls the page
}

bool kept_action(WebKitContextMenuAction action, bool inspector) {
  if (action == WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT) return inspector;
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU:
    case WEBKIT_CONTEXT_MENU_ACTION_BOLD:
    case WEBKIT_CONTEXT_MENU_ACTION_ITALIC:
    case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE:
    case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP:
    case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE:
      return true;
    default:
      return false;
  }
}

// Keeps the allowed entries (and submenus with any left), without separators at the ends or
// side by side; true when anything is left.
bool filter_menu(WebKitContextMenu* menu, bool inspector) {
  std::vector<WebKitContextMenuItem*> items;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    items.push_back(WEBKIT_CONTEXT_MENU_ITEM(l->data));
  }
  bool last_separator = true;  // drops a leading separator
  WebKitContextMenuItem* trailing = nullptr;
  for (WebKitContextMenuItem* item : items) {
    if (webkit_context_menu_item_is_separator(item)) {
      if (last_separator) {
        webkit_context_menu_remove(menu, item);
      } else {
        last_separator = true;
        trailing = item;
      }
      continue;
    }
    WebKitContextMenu* sub = webkit_context_menu_item_get_submenu(item);
    const bool keep = sub ? filter_menu(sub, inspector)
                          : kept_action(webkit_context_menu_item_get_stock_action(item), inspector);
    if (keep) {
      last_separator = false;
      trailing = nullptr;
    } else {
      webkit_context_menu_remove(menu, item);
    }
  }
  if (trailing) webkit_context_menu_remove(menu, trailing);
  return webkit_context_menu_get_n_items(menu) > 0;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer inspector) {
  return filter_menu(menu, inspector != nullptr) ? FALSE : TRUE;  // nothing left: no menu at all
}

// The dictionaries cost megabytes and tens of milliseconds to load: they are loaded when the
// user first types text into the view, not at start-up. Told by the key itself rather than by a
// page script, whose message would bring JavaScriptCore into this process for good. Shortcuts
// and modifier keys do not count; the load waits until the key has reached the page. Enabling
// reaches pages already open.
gboolean on_first_key(GtkWidget* view, GdkEventKey* event, gpointer) {
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  if (event->is_modifier || (mods & ~GDK_SHIFT_MASK) != 0 ||
      gdk_keyval_to_unicode(event->keyval) == 0) {
    return FALSE;
  }
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_first_key), nullptr);
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) {
        auto* context = static_cast<WebKitWebContext*>(data);
        if (!webkit_web_context_get_spell_checking_enabled(context)) {
          enable_spell_checking(context);
        }
        return G_SOURCE_REMOVE;
      },
      g_object_ref(webkit_web_view_get_context(WEBKIT_WEB_VIEW(view))), g_object_unref);
  return FALSE;
}

}  // namespace

bool filter_context_menu(WebKitContextMenu* menu, bool inspector) {
  return filter_menu(menu, inspector);
}

void attach_view_input(WebKitWebView* view, bool inspector) {
  g_object_set_data_full(G_OBJECT(view), kWheelKey, g_new0(double, 1), g_free);
  gtk_widget_add_events(GTK_WIDGET(view), GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key),
                   inspector ? GINT_TO_POINTER(1) : nullptr);
  g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu),
                   inspector ? GINT_TO_POINTER(1) : nullptr);
  // The inspector only where the build asked for it (test builds).
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view),
                                              inspector ? TRUE : FALSE);

  g_signal_connect(view, "key-press-event", G_CALLBACK(on_first_key), nullptr);
}

void enable_spell_checking(WebKitWebContext* context) {
  // "de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C": the plain "ll" and "ll_CC" forms.
  std::vector<std::string> languages;
  for (const gchar* const* name = g_get_language_names(); *name; ++name) {
    const std::string text = *name;
    if (text == "C" || text == "POSIX" || text.find_first_of(".@") != std::string::npos) continue;
    if (std::find(languages.begin(), languages.end(), text) == languages.end()) {
      languages.push_back(text);
    }
  }
  if (languages.empty()) languages.push_back("en_US");
  std::vector<const gchar*> list;
  for (const auto& l : languages) list.push_back(l.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, list.data());
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

}  // namespace ombrel::platform
