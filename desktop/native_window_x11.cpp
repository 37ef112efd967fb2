// The X11 side of the native window commands: Tk's own windows found by id,
// geometry read under a Tk error trap, monitors through XRandR.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/native_window.h"

namespace {

// Counts the X errors raised while it lives, instead of letting Xlib's
// default handler end the process; the destructor syncs first so that every
// request made meanwhile has been answered.
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display)
      : display_(display), handler_(Tk_CreateErrorHandler(display, -1, -1, -1, count, &errors_)) {}
  ~XErrorTrap() { Finish(); }
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;
  // True when no request so far failed.
  bool Clean() {
    XSync(display_, False);
    return errors_ == 0;
  }
  void Finish() {
    if (handler_ == nullptr) return;
    XSync(display_, False);
    Tk_DeleteErrorHandler(handler_);
    handler_ = nullptr;
  }

 private:
  static int count(ClientData data, XErrorEvent*) {
    ++*static_cast<int*>(data);
    return 0;
  }
  Display* display_;
  int errors_ = 0;
  Tk_ErrorHandler handler_;
};

int evalWords(Tcl_Interp* interp, std::initializer_list<const char*> words) {
  std::vector<Tcl_Obj*> objs;
  for (const char* word : words) {
    objs.push_back(Tcl_NewStringObj(word, -1));
    Tcl_IncrRefCount(objs.back());
  }
  const int code = Tcl_EvalObjv(interp, int(objs.size()), objs.data(), TCL_EVAL_GLOBAL);
  for (Tcl_Obj* obj : objs) Tcl_DecrRefCount(obj);
  return code;
}

struct Rect {
  long x, y, w, h;
};

long overlap(const Rect& a, const WindowRect& b) {
  const long w = std::min(a.x + a.w, b.left + b.width) - std::max(a.x, b.left);
  const long h = std::min(a.y + a.h, b.top + b.height) - std::max(a.y, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// The monitors of the screen: XRandR's when the server offers them, else the
// whole screen as one.
std::vector<Rect> monitors(Tk_Window tkwin) {
  Display* display = Tk_Display(tkwin);
  const Window root = RootWindow(display, Tk_ScreenNumber(tkwin));
  std::vector<Rect> out;
  int eventBase = 0, errorBase = 0;
  if (XRRQueryExtension(display, &eventBase, &errorBase)) {
    XErrorTrap trap(display);
    int count = 0;
    XRRMonitorInfo* info = XRRGetMonitors(display, root, True, &count);
    if (info != nullptr) {
      for (int i = 0; i < count; ++i)
        if (info[i].width > 0 && info[i].height > 0)
          out.push_back({info[i].x, info[i].y, info[i].width, info[i].height});
      XRRFreeMonitors(info);
    }
    if (!trap.Clean()) out.clear();
  }
  if (out.empty())
    out.push_back({0, 0, WidthOfScreen(Tk_Screen(tkwin)), HeightOfScreen(Tk_Screen(tkwin))});
  return out;
}

// The current desktop's work area of _NET_WORKAREA on the root window, when
// the window manager publishes one.
bool netWorkArea(Tk_Window tkwin, Rect* area) {
  Display* display = Tk_Display(tkwin);
  const Window root = RootWindow(display, Tk_ScreenNumber(tkwin));
  XErrorTrap trap(display);
  const auto cardinals = [&](const char* name, std::vector<long>* values) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom atom = Tk_InternAtom(tkwin, name);
    const bool ok = XGetWindowProperty(display, root, atom, 0, 1024, False, XA_CARDINAL, &type,
                                       &format, &count, &after, &data) == Success &&
                    type == XA_CARDINAL && format == 32 && data != nullptr;
    if (ok) {
      const long* longs = reinterpret_cast<const long*>(data);  // format 32 comes as longs
      values->assign(longs, longs + count);
    }
    if (data != nullptr) XFree(data);
    return ok;
  };
  std::vector<long> areas, desktop;
  if (!cardinals("_NET_WORKAREA", &areas) || areas.size() < 4) return false;
  std::size_t index = 0;
  if (cardinals("_NET_CURRENT_DESKTOP", &desktop) && !desktop.empty() &&
      (std::size_t(desktop[0]) + 1) * 4 <= areas.size())
    index = std::size_t(desktop[0]);
  *area = {areas[index * 4], areas[index * 4 + 1], areas[index * 4 + 2], areas[index * 4 + 3]};
  return trap.Clean() && area->w > 0 && area->h > 0;
}

WorkArea workAreaOf(Tk_Window tkwin, const Rect& monitor) {
  Rect cut = monitor;
  Rect net;
  if (netWorkArea(tkwin, &net)) {
    const long left = std::max(monitor.x, net.x), top = std::max(monitor.y, net.y);
    const long right = std::min(monitor.x + monitor.w, net.x + net.w);
    const long bottom = std::min(monitor.y + monitor.h, net.y + net.h);
    if (right > left && bottom > top) cut = {left, top, right - left, bottom - top};
  }
  return {cut.x, cut.y, cut.x + cut.w, cut.y + cut.h};
}

Rect monitorOf(Tk_Window tkwin, const WindowRect& rect) {
  const std::vector<Rect> all = monitors(tkwin);
  Rect best = all.front();  // the first monitor stands for the primary one
  long bestOverlap = 0;
  for (const Rect& m : all) {
    if (const long o = overlap(m, rect); o > bestOverlap) {
      best = m;
      bestOverlap = o;
    }
  }
  return best;
}

}  // namespace

std::uint64_t parseWindowId(const char* text) { return std::strtoull(text, nullptr, 0); }

Tk_Window findProgramToplevel(Tcl_Interp* interp, std::uint64_t id) {
  if (id == 0 || id > 0xffffffffu) return nullptr;  // X ids are 29 bits
  Tk_Window main = Tk_MainWindow(interp);
  if (main == nullptr) return nullptr;
  // Tk's table of its own windows: no X call is made for an unknown id.
  Tk_Window tkwin = Tk_IdToWindow(Tk_Display(main), Window(id));
  if (tkwin == nullptr) {
    // A window manager's frame around one of our toplevels is not Tk's, but
    // `wm frame` answers it: accept it for the toplevels of this program
    // only, by comparing with what `wm frame` says of each.
    if (evalWords(interp, {"wm", "stackorder", "."}) != TCL_OK) return nullptr;
    std::vector<std::string> paths;
    Tcl_Obj* list = Tcl_GetObjResult(interp);
    int n = 0;
    Tcl_Obj** items = nullptr;
    if (Tcl_ListObjGetElements(nullptr, list, &n, &items) == TCL_OK)
      for (int i = 0; i < n; ++i) paths.push_back(Tcl_GetString(items[i]));
    paths.push_back(".");
    for (const std::string& path : paths) {
      if (evalWords(interp, {"wm", "frame", path.c_str()}) != TCL_OK) continue;
      if (parseWindowId(Tcl_GetStringResult(interp)) == id) {
        tkwin = Tk_NameToWindow(interp, path.c_str(), main);
        break;
      }
    }
    Tcl_ResetResult(interp);
    if (tkwin == nullptr) return nullptr;
  }
  // The wrapper of a toplevel has no path name; the toplevel is its child
  // in Tk's records, so climb from any window to the first toplevel with a
  // path.
  while (tkwin != nullptr && !(Tk_IsTopLevel(tkwin) && Tk_PathName(tkwin) != nullptr))
    tkwin = Tk_Parent(tkwin);
  return tkwin;
}

std::optional<WindowRect> frameRect(Tcl_Interp* interp, Tk_Window toplevel) {
  if (evalWords(interp, {"wm", "frame", Tk_PathName(toplevel)}) != TCL_OK) {
    Tcl_ResetResult(interp);
    return std::nullopt;
  }
  const Window frame = Window(parseWindowId(Tcl_GetStringResult(interp)));
  Tcl_ResetResult(interp);
  if (frame == None) return std::nullopt;
  Display* display = Tk_Display(toplevel);
  XErrorTrap trap(display);
  Window root = None, child = None;
  int x = 0, y = 0, rootX = 0, rootY = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  if (!XGetGeometry(display, frame, &root, &x, &y, &width, &height, &border, &depth) ||
      !XTranslateCoordinates(display, frame, root, 0, 0, &rootX, &rootY, &child) || !trap.Clean())
    return std::nullopt;
  return WindowRect{rootX - long(border), rootY - long(border), long(width + 2 * border),
                    long(height + 2 * border)};
}

WorkArea workAreaOfWindow(Tk_Window toplevel, const WindowRect& rect) {
  return workAreaOf(toplevel, monitorOf(toplevel, rect));
}

std::optional<WorkArea> workAreaUnderPointer(Tk_Window toplevel, const WindowRect& rect) {
  Display* display = Tk_Display(toplevel);
  const Window root = RootWindow(display, Tk_ScreenNumber(toplevel));
  Window rootReturn = None, child = None;
  int px = 0, py = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  bool pointer = false;
  {
    XErrorTrap trap(display);
    pointer = XQueryPointer(display, root, &rootReturn, &child, &px, &py, &wx, &wy, &mask) &&
              trap.Clean();
  }
  if (!pointer) return workAreaOfWindow(toplevel, rect);
  const std::vector<Rect> all = monitors(toplevel);
  // The monitor that holds the pointer, else the nearest one.
  const Rect* nearest = &all.front();
  long nearestDistance = -1;
  for (const Rect& m : all) {
    const long dx = px < m.x ? m.x - px : (px >= m.x + m.w ? px - (m.x + m.w - 1) : 0);
    const long dy = py < m.y ? m.y - py : (py >= m.y + m.h ? py - (m.y + m.h - 1) : 0);
    const long distance = dx * dx + dy * dy;
    if (nearestDistance < 0 || distance < nearestDistance) {
      nearest = &m;
      nearestDistance = distance;
    }
  }
  return workAreaOf(toplevel, *nearest);
}

unsigned windowDpi(Tcl_Interp* interp, Tk_Window toplevel) {
  if (evalWords(interp, {"tk", "scaling", "-displayof", Tk_PathName(toplevel)}) != TCL_OK) {
    Tcl_ResetResult(interp);
    return 0;
  }
  double scaling = 0;
  const bool ok = Tcl_GetDoubleFromObj(nullptr, Tcl_GetObjResult(interp), &scaling) == TCL_OK;
  Tcl_ResetResult(interp);
  return ok && scaling > 0 ? unsigned(std::lround(scaling * 72.0)) : 0;
}

bool moveFrame(Tcl_Interp* interp, Tk_Window toplevel, long x, long y) {
  // "+x+y" places the frame's outer corner; a negative offset is written
  // "+-n", which Tk reads as a position left of or above the origin.
  const std::string geometry = "+" + std::to_string(x) + "+" + std::to_string(y);
  const bool ok =
      evalWords(interp, {"wm", "geometry", Tk_PathName(toplevel), geometry.c_str()}) == TCL_OK;
  Tcl_ResetResult(interp);
  return ok;
}
