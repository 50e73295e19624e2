// What the user does to the web view itself: zoom keys and wheel, the context menu, spelling.
#pragma once

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitContextMenu WebKitContextMenu;

namespace ombrel::platform {

// Ctrl + plus / minus / 0 (main keyboard and keypad) and Ctrl + wheel zoom the page; the
// context menu keeps only editing, clipboard, spelling and media entries, so that nothing in
// it reloads, goes back or forward, opens or downloads an address past the navigation policy,
// or opens the inspector. Spell checking is switched on by the first text typed into the view.
// With `inspector` (test builds only) the web inspector is on: the menu keeps its Inspect
// Element entry and Ctrl + Shift + I or F12 opens it.
void attach_view_input(WebKitWebView* view, bool inspector);

// The context menu's filter: keeps the allowed entries (Inspect Element only with `inspector`);
// false when nothing is left.
bool filter_context_menu(WebKitContextMenu* menu, bool inspector);

// Spell checking in text fields, in the user's languages (the system's dictionaries decide
// which of them are available).
void enable_spell_checking(WebKitWebContext* context);

}  // namespace ombrel::platform
