/* The keyboard focus and the urgency hint of a top-level window, for the end-to-end test.
 *   xfocus none            takes the focus from every window
 *   xfocus set ID          gives the focus to window ID (as a window manager would)
 *   xfocus urgent ID       prints 1 when ID's WM_HINTS carry the urgency bit, else 0 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s none | set ID | urgent ID\n", argv[0]);
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "no display\n");
    return 2;
  }
  if (strcmp(argv[1], "none") == 0) {
    XSetInputFocus(d, None, RevertToNone, CurrentTime);
  } else if (argc == 3) {
    Window w = (Window)strtoul(argv[2], NULL, 0);
    if (strcmp(argv[1], "set") == 0) {
      XSetInputFocus(d, w, RevertToParent, CurrentTime);
    } else {
      XWMHints* hints = XGetWMHints(d, w);
      printf("%d\n", hints && (hints->flags & XUrgencyHint) ? 1 : 0);
      if (hints) XFree(hints);
    }
  } else {
    return 2;
  }
  XSync(d, False);
  XCloseDisplay(d);
  return 0;
}
