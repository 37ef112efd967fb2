/*
 * Puts a command in front of Tk's `selection` and answers some `get` calls with file names.
 * selectionCommand parses the options, tries getClipboardFileList when the selection and type
 * qualify, and otherwise evaluates the moved command. getClipboardFileList itself calls the moved
 * command for text/uri-list, so it doesn't re-enter the replacement, and fileListFromUriList turns
 * the reply into paths. A failed attempt leaves the interpreter result as it was, so the fallback
 * starts clean. installSelectionCommand has to run after Tk has created `selection`.
 */
#include "desktop/selection_command.h"

#include <cstring>
#include <string>
#include <vector>

#include "desktop/uri_list.h"

namespace {

// Tcl_EvalObjv of a word vector, reference counts handled.
int evalWords(Tcl_Interp* interp, std::vector<Tcl_Obj*>& words) {
  // Fresh words start at reference count zero. Holding one count each keeps them alive through the
  // evaluation and frees them afterwards, while words borrowed from the caller return to their
  // former count.
  for (Tcl_Obj* word : words) Tcl_IncrRefCount(word);
  const int code = Tcl_EvalObjv(interp, int(words.size()), words.data(), 0);
  for (Tcl_Obj* word : words) Tcl_DecrRefCount(word);
  return code;
}

// -1 marks a character that is no hex digit, so the caller can keep a malformed escape as plain
// text.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string fileListFromUriList(const std::string& uriList) {
  std::string files;
  std::size_t start = 0;
  while (start < uriList.size()) {
    std::size_t end = uriList.find('\n', start);
    // The last line may lack its newline; start then passes the end and the loop stops.
    if (end == std::string::npos) end = uriList.size();
    std::string line = uriList.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line.compare(0, 5, "file:") != 0) continue;
    std::size_t pathStart = 5;
    if (line.compare(5, 2, "//") == 0) {
      // file://host/path: the path starts at the first '/' after the host.
      pathStart = line.find('/', 7);
      if (pathStart == std::string::npos) continue;
    }
    std::string path;
    for (std::size_t i = pathStart; i < line.size(); ++i) {
      // Both digits must lie inside the line: a "%4" at the end is copied as it stands, as is
      // "%zz".
      const bool escape = line[i] == '%' && i + 2 < line.size();
      const int high = escape ? hexValue(line[i + 1]) : -1;
      const int low = escape ? hexValue(line[i + 2]) : -1;
      if (high >= 0 && low >= 0) {
        // "%C3" gives 12 * 16 + 3 = 195, one byte; a multibyte UTF-8 character is put together
        // from successive escapes.
        path += char(high * 16 + low);
        i += 2;
      } else {
        path += line[i];
      }
    }
    if (path.empty()) continue;
    files += path;
    files += '\n';
  }
  return files;
}

bool getClipboardFileList(Tcl_Interp* interp, Tk_Window window, Atom selection, Atom type) {
  if (type != Tk_InternAtom(window, "CF_HDROP")) return false;
  // On X11 dropped or copied files travel as the target text/uri-list of
  // the selection; Tk's own command fetches it.
  std::vector<Tcl_Obj*> words = {Tcl_NewStringObj(kMovedSelectionCommand, -1),
                                 Tcl_NewStringObj("get", -1),
                                 Tcl_NewStringObj("-displayof", -1),
                                 Tcl_NewStringObj(Tk_PathName(window), -1),
                                 Tcl_NewStringObj("-selection", -1),
                                 Tcl_NewStringObj(Tk_GetAtomName(window, selection), -1),
                                 Tcl_NewStringObj("-type", -1),
                                 Tcl_NewStringObj("text/uri-list", -1)};
  // The evaluation below overwrites the interpreter's result. Each path out must either restore or
  // discard this saved state, which also frees it.
  Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_OK);
  if (evalWords(interp, words) != TCL_OK) {
    Tcl_RestoreInterpState(interp, saved);
    return false;
  }
  // The result is copied into a string before Tcl_SetObjResult replaces it.
  const std::string files = fileListFromUriList(Tcl_GetStringResult(interp));
  if (files.empty()) {
    Tcl_RestoreInterpState(interp, saved);
    return false;
  }
  Tcl_DiscardInterpState(saved);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(files.data(), int(files.size())));
  return true;
}

int selectionCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  // Other subcommands, and a call without one, go on with their words untouched except the command
  // name.
  if (objc < 2 || std::strcmp(Tcl_GetString(objv[1]), "get") != 0) {
    std::vector<Tcl_Obj*> words(objv, objv + objc);
    words[0] = Tcl_NewStringObj(kMovedSelectionCommand, -1);
    return evalWords(interp, words);
  }

  static const char* const options[] = {"-displayof", "-selection", "-type",
                                        "-time",      "-timeout",   nullptr};
  // The order must match the options table, since Tcl_GetIndexFromObj yields a table index; the
  // first three values also index given.
  enum { OptDisplayOf, OptSelection, OptType, OptTime, OptTimeout };
  Tcl_Obj* given[3] = {nullptr, nullptr, nullptr};  // -displayof, -selection, -type
  Tcl_Obj* typeWord = nullptr;
  bool timeoutGiven = false;
  for (int i = 2; i < objc; i += 2) {
    const char* word = Tcl_GetString(objv[i]);
    if (word[0] != '-') {
      // A word without a dash is accepted in last place as the type, as in `selection get STRING`;
      // anywhere else it is a usage error.
      if (i == objc - 1) {
        typeWord = objv[i];
        break;
      }
      Tcl_WrongNumArgs(interp, 2, objv, "?options?");
      return TCL_ERROR;
    }
    if (i + 1 >= objc) {
      Tcl_ResetResult(interp);
      Tcl_AppendResult(interp, "value for \"", word, "\" missing", nullptr);
      return TCL_ERROR;
    }
    int option;
    // Unique abbreviations pass too: "-sel" is -selection, but "-ti" is ambiguous and fails.
    if (Tcl_GetIndexFromObj(interp, objv[i], options, "option", 0, &option) != TCL_OK)
      return TCL_ERROR;
    int number;
    switch (option) {
      case OptTime:
        // With a null interpreter Tcl leaves no message of its own, and the text below becomes the
        // error.
        if (Tcl_GetIntFromObj(nullptr, objv[i + 1], &number) != TCL_OK) {
          Tcl_ResetResult(interp);
          Tcl_AppendResult(interp, "wrong time value \"", Tcl_GetString(objv[i + 1]), nullptr);
          return TCL_ERROR;
        }
        break;
      case OptTimeout:
        if (Tcl_GetIntFromObj(nullptr, objv[i + 1], &number) != TCL_OK || number < 0) {
          Tcl_ResetResult(interp);
          Tcl_AppendResult(interp, "wrong timeout value \"", Tcl_GetString(objv[i + 1]), nullptr);
          return TCL_ERROR;
        }
        timeoutGiven = true;
        break;
      // A repeated option overwrites the earlier one, so the last value counts.
      default: given[option] = objv[i + 1]; break;
    }
  }

  Tcl_Obj* selectionName = given[OptSelection];
  // A file list is tried for XdndSelection, or for any named selection when -timeout was given.
  // Without -selection the call goes straight to Tk's command.
  if (selectionName != nullptr &&
      (std::strcmp(Tcl_GetString(selectionName), "XdndSelection") == 0 || timeoutGiven)) {
    Tk_Window window = Tk_MainWindow(interp);
    if (window != nullptr && given[OptDisplayOf] != nullptr) {
      window = Tk_NameToWindow(interp, Tcl_GetString(given[OptDisplayOf]), window);
      if (window == nullptr) Tcl_ResetResult(interp);  // Tk's command reports it below
    }
    // The trailing type word takes precedence over -type here.
    Tcl_Obj* type = typeWord != nullptr ? typeWord : given[OptType];
    if (window != nullptr && type != nullptr) {
      const Atom typeAtom = Tk_InternAtom(window, Tcl_GetString(type));
      const Atom selectionAtom = Tk_InternAtom(window, Tcl_GetString(selectionName));
      if (typeAtom != None && selectionAtom != None &&
          getClipboardFileList(interp, window, selectionAtom, typeAtom))
        return TCL_OK;
    }
  }

  // The call is rebuilt with full option names. -time and -timeout are checked above but not
  // passed on.
  std::vector<Tcl_Obj*> words = {Tcl_NewStringObj(kMovedSelectionCommand, -1),
                                 Tcl_NewStringObj("get", -1)};
  for (int option = OptDisplayOf; option <= OptType; ++option) {
    if (given[option] == nullptr) continue;
    words.push_back(Tcl_NewStringObj(options[option], -1));
    words.push_back(given[option]);
  }
  if (typeWord != nullptr) words.push_back(typeWord);
  return evalWords(interp, words);
}

void installSelectionCommand(Tcl_Interp* interp) {
  std::vector<Tcl_Obj*> rename = {Tcl_NewStringObj("rename", -1), Tcl_NewStringObj("selection", -1),
                                  Tcl_NewStringObj(kMovedSelectionCommand, -1)};
  // Renaming comes first, because creating the new command under the same name would replace Tk's.
  // On a second call the rename fails, as the target name exists; that error is dropped with the
  // restored state and the moved command stays.
  Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_OK);
  evalWords(interp, rename);
  Tcl_RestoreInterpState(interp, saved);
  Tcl_CreateObjCommand(interp, "selection", selectionCommand, nullptr, nullptr);
}
