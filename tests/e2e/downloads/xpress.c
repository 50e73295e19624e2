/* Real input through the XTest extension, as a user's keyboard and mouse give it:
 *   xpress click X Y          left click at screen position X, Y
 *   xpress rclick X Y         right click there
 *   xpress key KEYSYM         Ctrl + the key that gives KEYSYM ("plus", "KP_Add", "0", ...)
 *   xpress type KEYSYM        the key that gives KEYSYM alone, as typing it
 *   xpress wheel up|down      one notch of the wheel with Ctrl held, where the pointer is
 *   xpress titles             the UTF-8 titles of the top-level windows, one a line */
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void key(Display* d, KeyCode code, Bool down) {
  XTestFakeKeyEvent(d, code, down, CurrentTime);
  XSync(d, False);
}

static void print_titles(Display* d) {
  const Atom name = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Window root, parent, *children = NULL;
  unsigned n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return;
  for (unsigned i = 0; i < n; ++i) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* text = NULL;
    if (XGetWindowProperty(d, children[i], name, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &text) == Success &&
        text) {
      if (count) printf("%.*s\n", (int)count, (const char*)text);
      XFree(text);
    }
  }
  if (children) XFree(children);
}

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(NULL);
  if (d && argc == 2 && strcmp(argv[1], "titles") == 0) {
    print_titles(d);
    XCloseDisplay(d);
    return 0;
  }
  if (!d || argc < 3) {
    fprintf(stderr, "usage: xpress click|rclick X Y | key|type KEYSYM | wheel up|down\n");
    return 2;
  }
  const KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L);
  int status = 0;
  if ((strcmp(argv[1], "click") == 0 || strcmp(argv[1], "rclick") == 0) && argc == 4) {
    const unsigned button = argv[1][0] == 'r' ? 3 : 1;
    XTestFakeMotionEvent(d, -1, atoi(argv[2]), atoi(argv[3]), CurrentTime);
    XTestFakeButtonEvent(d, button, True, CurrentTime);
    XTestFakeButtonEvent(d, button, False, CurrentTime);
  } else if (strcmp(argv[1], "key") == 0 || strcmp(argv[1], "type") == 0) {
    const Bool with_ctrl = argv[1][0] == 'k';
    const KeySym sym = XStringToKeysym(argv[2]);
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    if (!code) {
      fprintf(stderr, "no key for %s\n", argv[2]);
      return 1;
    }
    /* A symbol on the key's second level ("plus" over "equal") needs Shift too. */
    const Bool shifted = XkbKeycodeToKeysym(d, code, 0, 0) != sym;
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    if (with_ctrl) key(d, ctrl, True);
    if (shifted) key(d, shift, True);
    key(d, code, True);
    key(d, code, False);
    if (shifted) key(d, shift, False);
    if (with_ctrl) key(d, ctrl, False);
  } else if (strcmp(argv[1], "wheel") == 0) {
    const unsigned button = strcmp(argv[2], "up") == 0 ? 4 : 5;
    key(d, ctrl, True);
    XTestFakeButtonEvent(d, button, True, CurrentTime);
    XTestFakeButtonEvent(d, button, False, CurrentTime);
    XSync(d, False);
    key(d, ctrl, False);
  } else {
    status = 2;
  }
  XSync(d, False);
  XCloseDisplay(d);
  return status;
}
