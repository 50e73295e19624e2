/* Reads or sets the place and size of the top-level window with a given title, as a window
 * manager would, and counts the mapped windows that carry it.
 *   xgeom get TITLE            prints "x y width height" (root coordinates)
 *   xgeom set TITLE X Y W H    moves and resizes it
 *   xgeom count TITLE          mapped windows of at least 100x100 with that title */
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int count;

/* The largest window with that title: tray icons without a tray host carry it too. */
static void find_in(Display* d, Window w, const char* title, Window* best, long* best_area) {
  char* name = NULL;
  if (XFetchName(d, w, &name) && name) {
    XWindowAttributes a;
    if (strcmp(name, title) == 0 && XGetWindowAttributes(d, w, &a)) {
      if (a.map_state == IsViewable && a.width >= 100 && a.height >= 100) count++;
      if ((long)a.width * a.height > *best_area) {
        *best = w;
        *best_area = (long)a.width * a.height;
      }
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

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s get|set|count TITLE [X Y W H]\n", argv[0]);
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "no display\n");
    return 2;
  }
  Window root = DefaultRootWindow(d), w = 0;
  long area = 0;
  find_in(d, root, argv[2], &w, &area);
  if (strcmp(argv[1], "count") == 0) {
    printf("%d\n", count);
    return 0;
  }
  if (!w) {
    fprintf(stderr, "no window titled %s\n", argv[2]);
    return 1;
  }
  if (strcmp(argv[1], "get") == 0) {
    XWindowAttributes a;
    Window child;
    int x = 0, y = 0;
    XGetWindowAttributes(d, w, &a);
    XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
    printf("%d %d %d %d\n", x, y, a.width, a.height);
  } else if (strcmp(argv[1], "set") == 0 && argc == 7) {
    XMoveResizeWindow(d, w, atoi(argv[3]), atoi(argv[4]), (unsigned)atoi(argv[5]),
                      (unsigned)atoi(argv[6]));
    XSync(d, False);
  } else {
    return 2;
  }
  XCloseDisplay(d);
  return 0;
}
