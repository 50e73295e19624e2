// The web inspector of a view: on only where the build asks for it, with the context menu's
// Inspect Element entry; every other build has neither. Needs a display (xvfb-run).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <vector>

#include "platform/linux/view_input.h"

namespace ombrel::platform {
namespace {

std::vector<WebKitContextMenuAction> actions_left(bool inspector) {
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (auto action : {WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
                      WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT}) {
    webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
  }
  (void)filter_context_menu(menu, inspector);
  std::vector<WebKitContextMenuAction> left;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    left.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(l->data)));
  }
  g_object_unref(menu);
  return left;
}

TEST(ViewInput, TheInspectorOnlyWhereAskedFor) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  for (bool inspector : {false, true}) {
    GtkWidget* view = webkit_web_view_new();
    g_object_ref_sink(view);
    // A fresh view's own default does not decide it either way.
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                !inspector);
    attach_view_input(WEBKIT_WEB_VIEW(view), inspector);
    EXPECT_EQ(webkit_settings_get_enable_developer_extras(
                  webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view))),
              inspector ? TRUE : FALSE);
    g_object_unref(view);
  }
  using V = std::vector<WebKitContextMenuAction>;
  EXPECT_EQ(actions_left(false), V{WEBKIT_CONTEXT_MENU_ACTION_COPY});
  EXPECT_EQ(actions_left(true),
            (V{WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT}));
}

}  // namespace
}  // namespace ombrel::platform
