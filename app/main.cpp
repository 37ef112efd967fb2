// vorq: the GUI program. Its whole user interface is the Tcl/Tk script
// kord.gui in the program's own directory; main hands control to Tk's main
// function with that script, and appInit registers the commands the script
// calls.
#include <tcl.h>
#include <tk.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app_init.h"
#include "app/startup_args.h"
#include "desktop/watchdog_dialog.h"

namespace {
// Tk keeps pointers into the vector for the life of the process.
char** interpreterVector = nullptr;
}  // namespace

int main(int argc, char** argv) {
  // The watchdog's dialog runs as a second copy of this program.
  runWatchdogDialogIfAsked(argv[0]);
  const std::string program = currentExecutablePath(argv[0]);
  const std::vector<std::string> arguments =
      interpreterArguments(argc, argv, userInterfaceScriptPath(program));

  char** vector = interpreterVector = new char*[arguments.size() + 1];
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    vector[i] = new char[arguments[i].size() + 1];
    std::memcpy(vector[i], arguments[i].c_str(), arguments[i].size() + 1);
  }
  vector[arguments.size()] = nullptr;

  Tcl_FindExecutable(argv[0]);
  Tk_MainEx(int(arguments.size()), vector, appInit, Tcl_CreateInterp());
  std::exit(0);
}
