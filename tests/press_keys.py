#!/usr/bin/env python3
"""Gives an X11 window the keyboard focus and presses keys in it, as a
keyboard does (through the XTEST extension). Uses only libX11 and libXtst.
    press_keys.py WINDOW_ID KEY...    (DISPLAY names the X server)
KEY is an X key name, such as Tab or space."""
import ctypes
import sys

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("press_keys: cannot open the display")
REVERT_TO_PARENT, CURRENT_TIME = 2, 0
x11.XSetInputFocus(display, int(sys.argv[1], 0), REVERT_TO_PARENT, CURRENT_TIME)
for name in sys.argv[2:]:
    code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(name.encode()))
    if not code:
        sys.exit("press_keys: no key " + name)
    xtst.XTestFakeKeyEvent(display, code, 1, CURRENT_TIME)
    xtst.XTestFakeKeyEvent(display, code, 0, CURRENT_TIME)
x11.XSync(display, 0)
x11.XCloseDisplay(display)
