// ko_info: questions about the program itself (limits, file suffixes,
// version, tablebase support, the number of games in a file), the settings
// other commands read (the decimal separator of scores, the HTML board
// style, the piece-letter language), process priority and sounds.
//
//   ko_info asserts|clipbase|gzip|ratings|version ?date?
//   ko_info decimal ?character?     html ?number?     language <code>
//   ko_info fsize <file>            games in a file; negative when estimated
//   ko_info limit <name>            suffix <name>     validDate <text>
//   ko_info priority <pid> ?normal|idle?   idle, high, normal or unknown
//   ko_info tb ?<directory>|available <material>|cache <kb>?
//   ko_info playsound <file>|-upkeep
#pragma once

#include <tcl.h>

// The script command.
int cmdInfo(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
