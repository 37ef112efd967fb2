// The replacement of Tk's `selection` command. Drag and drop asks
// `selection get` for the dropped files in the type CF_HDROP, which Tk's
// command does not know; the replacement answers such a get with the file
// names, one per line, and hands every other call to Tk's command, moved
// aside under the name "__selection__x11_".
#pragma once

#include <tcl.h>
#include <tk.h>

constexpr const char* kMovedSelectionCommand = "__selection__x11_";

// Renames `selection` to "__selection__x11_" and creates the replacement.
void installSelectionCommand(Tcl_Interp* interp);

// The replacement command (the arguments of Tk's `selection`).
int selectionCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

// Answers true and sets the result to the file names of the selection, each
// followed by "\n", when the type is CF_HDROP and the selection's owner
// offers a file list; else false (the result is then unchanged).
bool getClipboardFileList(Tcl_Interp* interp, Tk_Window window, Atom selection, Atom type);
