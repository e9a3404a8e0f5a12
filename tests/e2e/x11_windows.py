"""Small X11 window operations through libX11 (ctypes), for a session without a window manager.

Closing: a window is asked to close the way a window manager does, with a WM_DELETE_WINDOW
client message. OBS 29 closes its main window from inside its SIGINT handler, which is not
async-signal-safe: in about a third of 31 runs on these machines SIGINT ended OBS with a crash
in Qt's teardown or a deadlock in obs_display_destroy, with and without this plug-in's filter
attached. A WM_DELETE_WINDOW message reaches the same close path from Qt's event loop instead, like a click
on the window's close button. Xvfb runs no window manager, so the message is sent directly.
No package beyond what Xvfb already pulls in.
"""

from __future__ import annotations

import ctypes
import ctypes.util

_Window = ctypes.c_ulong
_Atom = ctypes.c_ulong


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", _Window), ("message_type", _Atom),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


class _WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", _Window), ("class_", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


_CLIENT_MESSAGE = 33
_IS_VIEWABLE = 2


def _xlib():
    name = ctypes.util.find_library("X11") or "libX11.so.6"
    x = ctypes.CDLL(name)
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = _Window
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XQueryTree.argtypes = [ctypes.c_void_p, _Window, ctypes.POINTER(_Window),
                             ctypes.POINTER(_Window), ctypes.POINTER(ctypes.POINTER(_Window)),
                             ctypes.POINTER(ctypes.c_uint)]
    x.XFetchName.argtypes = [ctypes.c_void_p, _Window, ctypes.POINTER(ctypes.c_char_p)]
    x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, _Window,
                                       ctypes.POINTER(_WindowAttributes)]
    x.XInternAtom.restype = _Atom
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, _Window, ctypes.c_int, ctypes.c_long,
                             ctypes.POINTER(_XEvent)]
    x.XFree.argtypes = [ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x


def top_level_windows(display: str) -> list[tuple[int, str, bool]]:
    """(window id, title, viewable) of every child of the root window."""
    x = _xlib()
    dpy = x.XOpenDisplay(display.encode())
    if not dpy:
        raise OSError(f"cannot open X display {display}")
    try:
        root, parent = _Window(), _Window()
        children = ctypes.POINTER(_Window)()
        n = ctypes.c_uint()
        if not x.XQueryTree(dpy, x.XDefaultRootWindow(dpy), ctypes.byref(root),
                            ctypes.byref(parent), ctypes.byref(children), ctypes.byref(n)):
            return []
        out = []
        for i in range(n.value):
            w = children[i]
            name = ctypes.c_char_p()
            title = ""
            if x.XFetchName(dpy, w, ctypes.byref(name)) and name.value is not None:
                title = name.value.decode("latin-1")
                x.XFree(name)
            attrs = _WindowAttributes()
            viewable = bool(x.XGetWindowAttributes(dpy, w, ctypes.byref(attrs))) and \
                attrs.map_state == _IS_VIEWABLE
            out.append((int(w), title, viewable))
        if children:
            x.XFree(children)
        return out
    finally:
        x.XCloseDisplay(dpy)


def request_close(display: str, title_prefix: str) -> int:
    """Sends WM_DELETE_WINDOW to every viewable top-level window whose title starts with
    `title_prefix`; returns how many got it."""
    targets = [w for w, title, viewable in top_level_windows(display)
               if viewable and title.startswith(title_prefix)]
    if not targets:
        return 0
    x = _xlib()
    dpy = x.XOpenDisplay(display.encode())
    if not dpy:
        raise OSError(f"cannot open X display {display}")
    try:
        protocols = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        delete = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        for w in targets:
            ev = _XEvent()
            ev.xclient.type = _CLIENT_MESSAGE
            ev.xclient.window = w
            ev.xclient.message_type = protocols
            ev.xclient.format = 32
            ev.xclient.data[0] = delete
            ev.xclient.data[1] = 0  # CurrentTime
            x.XSendEvent(dpy, w, 0, 0, ctypes.byref(ev))
        x.XFlush(dpy)
        return len(targets)
    finally:
        x.XCloseDisplay(dpy)



def move_resize(display: str, window: int, x: int, y: int, width: int, height: int) -> None:
    """Moves and resizes a top-level window. Without a window manager, Qt shows the widgets of
    a dialog opened after start-up only once the dialog gets a new geometry."""
    xl = _xlib()
    xl.XMoveResizeWindow.argtypes = [ctypes.c_void_p, _Window, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_uint, ctypes.c_uint]
    dpy = xl.XOpenDisplay(display.encode())
    if not dpy:
        raise OSError(f"cannot open X display {display}")
    try:
        xl.XMoveResizeWindow(dpy, window, x, y, width, height)
        xl.XFlush(dpy)
    finally:
        xl.XCloseDisplay(dpy)
