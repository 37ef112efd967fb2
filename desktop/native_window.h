// The platform layer of the native window commands (ko_redessin, ko_cacher,
// ko_centrer, ko_associations). The scripts name a window by its system id
// in text; on X11 that is an X window id as Tk gives it (`winfo id`,
// `wm frame`). Only windows of this program's Tk are ever looked at or
// moved: an id that Tk does not know answers "no window" before any X call,
// and every X request runs under a Tk error trap, so no X error can end the
// process.
#pragma once

#include <tcl.h>
#include <tk.h>

#include <cstdint>
#include <optional>

struct WindowRect {
  long left = 0;
  long top = 0;
  long width = 0;
  long height = 0;
};

struct WorkArea {
  long left = 0;
  long top = 0;
  long right = 0;
  long bottom = 0;
};

// The window id argument: unsigned 64-bit, automatic base (decimal, "0x"
// hexadecimal, leading-zero octal); text that is not a number reads as 0.
std::uint64_t parseWindowId(const char* text);

// The toplevel of this program that the id names (the toplevel itself, one
// of its windows, or its wrapper or frame as `wm frame` answers it), or null
// for 0, an unknown id or no Tk main window.
Tk_Window findProgramToplevel(Tcl_Interp* interp, std::uint64_t id);

// The outer rectangle of the toplevel, window manager's frame included, in
// root coordinates; nothing when it cannot be read.
std::optional<WindowRect> frameRect(Tcl_Interp* interp, Tk_Window toplevel);

// The work area of the monitor that holds most of the rectangle (the read
// form of ko_centrer) or that holds the pointer (the centring form; the
// window's own monitor when the pointer cannot be read): the monitor
// (XRandR where the server has it, else the whole screen) cut to the
// desktop's _NET_WORKAREA when the window manager publishes one.
WorkArea workAreaOfWindow(Tk_Window toplevel, const WindowRect& rect);
std::optional<WorkArea> workAreaUnderPointer(Tk_Window toplevel, const WindowRect& rect);

// Dots per inch from Tk's scaling of the window's display (points to
// pixels: 72 points to the inch).
unsigned windowDpi(Tcl_Interp* interp, Tk_Window toplevel);

// Moves the toplevel's frame to x, y through Tk (`wm geometry`), size
// unchanged; false when Tk refuses.
bool moveFrame(Tcl_Interp* interp, Tk_Window toplevel, long x, long y);
