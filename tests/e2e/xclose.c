/* Asks the top-level window with a given title to close, the way a window manager's close
 * button does (WM_DELETE_WINDOW), or prints whether it is mapped, or its id (for xprop).
 *   xclose close TITLE | xclose state TITLE   (state prints "viewable", "unmapped" or "none")
 *   xclose id TITLE                           (prints 0x..., or fails when there is none) */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <string.h>

/* The largest window with that title: tray icons without a tray host carry it too. */
static void find_in(Display* d, Window w, const char* title, Window* best, long* best_area) {
  char* name = NULL;
  if (XFetchName(d, w, &name) && name) {
    XWindowAttributes a;
    if (strcmp(name, title) == 0 && XGetWindowAttributes(d, w, &a) &&
        (long)a.width * a.height > *best_area) {
      *best = w;
      *best_area = (long)a.width * a.height;
    }
    XFree(name);
  }
  Window root, parent, *children = NULL;
  unsigned n = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n; ++i) find_in(d, children[i], title, best, best_area);
    if (children) XFree(children);
  }
}

static Window find(Display* d, Window root, const char* title) {
  Window best = 0;
  long area = 0;
  find_in(d, root, title, &best, &area);
  return best;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s close|state|id TITLE\n", argv[0]);
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "no display\n");
    return 2;
  }
  Window w = find(d, DefaultRootWindow(d), argv[2]);
  if (strcmp(argv[1], "state") == 0) {
    XWindowAttributes a;
    if (!w || !XGetWindowAttributes(d, w, &a))
      puts("none");
    else
      puts(a.map_state == IsViewable ? "viewable" : "unmapped");
    return 0;
  }
  if (!w) {
    fprintf(stderr, "no window titled %s\n", argv[2]);
    return 1;
  }
  if (strcmp(argv[1], "id") == 0) {
    printf("0x%lx\n", (unsigned long)w);
    return 0;
  }
  XEvent e;
  memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
  XCloseDisplay(d);
  return 0;
}
