/*
 * Test helper: closes a window the way a window manager does, by sending
 * WM_DELETE_WINDOW, so the program sees a real close request (a forced
 * destroy, as `xdotool windowclose` does, would skip the page's answer).
 *
 *   wm-close list PID   mapped top-level windows whose _NET_WM_PID is PID:
 *                       id x y width height min-width min-height title (tab separated)
 *   wm-close close ID   send WM_DELETE_WINDOW to window ID (hex or decimal)
 *   wm-close screen -   width and height of the default screen
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static long window_pid(Display *dpy, Window w, Atom pid_atom) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = NULL;
    long pid = -1;
    if (XGetWindowProperty(dpy, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data && count == 1)
        pid = (long)*(unsigned long *)data;
    if (data) XFree(data);
    return pid;
}

/* The UTF-8 title when the toolkit set one, else the legacy WM_NAME. */
static void print_title(Display *dpy, Window w) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = NULL;
    Atom net_name = XInternAtom(dpy, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    if (XGetWindowProperty(dpy, w, net_name, 0, 4096, False, utf8, &type, &format, &count, &after, &data) == Success &&
        data) {
        fwrite(data, 1, count, stdout);
        XFree(data);
        return;
    }
    char *name = NULL;
    if (XFetchName(dpy, w, &name) && name) {
        fputs(name, stdout);
        XFree(name);
    }
}

static int list(Display *dpy, long pid) {
    Window root = DefaultRootWindow(dpy), parent, *children = NULL;
    unsigned int n = 0;
    Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False);
    if (!XQueryTree(dpy, root, &root, &parent, &children, &n)) return 1;
    for (unsigned int i = 0; i < n; i++) {
        XWindowAttributes attr;
        if (!XGetWindowAttributes(dpy, children[i], &attr) || attr.map_state != IsViewable) continue;
        if (window_pid(dpy, children[i], pid_atom) != pid) continue;
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(dpy, children[i], root, 0, 0, &x, &y, &child);
        XSizeHints hints;
        long supplied = 0;
        int min_w = 0, min_h = 0;
        if (XGetWMNormalHints(dpy, children[i], &hints, &supplied) && (hints.flags & PMinSize)) {
            min_w = hints.min_width;
            min_h = hints.min_height;
        }
        printf("0x%lx\t%d\t%d\t%d\t%d\t%d\t%d\t", children[i], x, y, attr.width, attr.height, min_w, min_h);
        print_title(dpy, children[i]);
        putchar('\n');
    }
    if (children) XFree(children);
    return 0;
}

static int close_window(Display *dpy, Window w) {
    XEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = (long)XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    ev.xclient.data.l[1] = CurrentTime;
    if (!XSendEvent(dpy, w, False, NoEventMask, &ev)) return 1;
    XSync(dpy, False);
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 3 || (strcmp(argv[1], "list") && strcmp(argv[1], "close") && strcmp(argv[1], "screen"))) {
        fprintf(stderr, "usage: %s list PID | close WINDOW | screen -\n", argv[0]);
        return 2;
    }
    Display *dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "cannot open display\n");
        return 1;
    }
    int rc = 0;
    if (strcmp(argv[1], "list") == 0)
        rc = list(dpy, strtol(argv[2], NULL, 10));
    else if (strcmp(argv[1], "close") == 0)
        rc = close_window(dpy, (Window)strtoul(argv[2], NULL, 0));
    else
        printf("%d\t%d\n", DisplayWidth(dpy, DefaultScreen(dpy)), DisplayHeight(dpy, DefaultScreen(dpy)));
    XCloseDisplay(dpy);
    return rc;
}
