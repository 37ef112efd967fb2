/*
 * Pairs the name of each script command with the function that runs it. Names without a function
 * of their own share commandNotAvailable, so that they still exist for the scripts.
 */
#include "host/main/command_table.h"

#include "gamecmd/cmd_eco.h"
#include "gamecmd/cmd_epd.h"
#include "gamecmd/cmd_game.h"
#include "gamecmd/cmd_move.h"
#include "gamecmd/cmd_syzygy.h"
#include "gamecmd/cmd_var.h"
#include "host/cmd_base.h"
#include "host/cmd_brix.h"
#include "host/cmd_filter.h"
#include "host/cmd_flags.h"
#include "host/cmd_progress_bar.h"
#include "search/cmd_search.h"

// A command added here needs kCommandCount raised with it: too many rows do not compile, while too
// few leave entries with null pointers at the end. Giving a command its own handler means
// replacing commandNotAvailable in its row and including the header.
const CommandTableEntry kCommandTable[kCommandCount] = {
    {"strIsPrefix", cmdStrIsPrefix},
    {"strPrefixLen", cmdStrPrefixLen},
    {"ko_base", cmdBase},
    {"ko_syzygy", cmdSyzygy},
    {"ko_veille", commandNotAvailable},
    {"ko_webp", commandNotAvailable},
    {"ko_book", commandNotAvailable},
    {"ko_epd", cmdEpd},
    {"ko_clipbase", commandNotAvailable},
    {"ko_compact", commandNotAvailable},
    {"ko_eco", cmdEco},
    {"ko_filter", cmdFilter},
    {"ko_game", cmdGame},
    {"ko_flags", cmdFlags},
    {"ko_info", commandNotAvailable},
    {"ko_move", cmdMove},
    {"ko_name", commandNotAvailable},
    {"ko_report", commandNotAvailable},
    {"ko_pos", commandNotAvailable},
    {"ko_progressBar", cmdProgressBar},
    {"ko_search", cmdSearch},
    {"ko_tree", commandNotAvailable},
    {"ko_nvq", commandNotAvailable},
    {"ko_brix", cmdBrix},
    {"ko_prepa", commandNotAvailable},
    {"ko_ecrire_fond", commandNotAvailable},
    {"ko_redessin", commandNotAvailable},
    {"ko_associations", commandNotAvailable},
    {"ko_cacher", commandNotAvailable},
    {"ko_centrer", commandNotAvailable},
    {"ko_var", cmdVar},
};
