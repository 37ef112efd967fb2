// ko_ecrire_fond: hands small file writes to the background writer, which
// serves them one at a time in arrival order.
//
//   ko_ecrire_fond ajout path text ?sizeLimit?   append (rotating to path.1
//                                                when the file is larger)
//   ko_ecrire_fond remplacer path text           replace through path.tmp
//   ko_ecrire_fond supprimer path                delete
//   ko_ecrire_fond attendre ?milliseconds?       wait until drained (2000)
// Empty results. The minor command is compared exactly; any other form
// answers the usage text.
#include "desktop/cmd_ecrire_fond.h"

#include <cstdlib>
#include <cstring>

#include "desktop/background_writer.h"
#include "slots/command_layer.h"

namespace {

constexpr const char* kUsage = "Usage: ko_ecrire_fond ajout|remplacer|supprimer|attendre ...";

int queueRequest(Tcl_Interp* interp, WriteRequest request) {
  if (!backgroundWriter.Queue(std::move(request)))
    return usageError(interp, "Cannot start the background writing.");
  Tcl_ResetResult(interp);
  return TCL_OK;
}

}  // namespace

int cmdEcrireFond(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc < 2) return usageError(interp, kUsage);
  const char* minor = argv[1];
  if (std::strcmp(minor, "ajout") == 0 && (argc == 4 || argc == 5)) {
    WriteRequest request{WRITE_Append, argv[2], argv[3], 0};
    if (argc == 5) request.sizeLimit = std::strtoll(argv[4], nullptr, 10);
    return queueRequest(interp, std::move(request));
  }
  if (std::strcmp(minor, "remplacer") == 0 && argc == 4)
    return queueRequest(interp, WriteRequest{WRITE_Replace, argv[2], argv[3], 0});
  if (std::strcmp(minor, "supprimer") == 0 && argc == 3)
    return queueRequest(interp, WriteRequest{WRITE_Delete, argv[2], "", 0});
  if (std::strcmp(minor, "attendre") == 0 && (argc == 2 || argc == 3)) {
    const long long limit = argc == 3 ? std::strtoll(argv[2], nullptr, 10) : 2000;
    backgroundWriter.WaitDrained(limit);
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  return usageError(interp, kUsage);
}
