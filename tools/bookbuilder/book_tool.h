// The book builder's program: command line, modes and the lines it prints
// for the scripts that start it.
#pragma once

#include <cstdio>

// Runs the tool on the arguments (argv[0] the program); prints its lines on
// `out` and answers the exit code: 0 after the last line of a mode, 1 after
// the usage line or an "ERREUR" line.
int runBookTool(int argc, char** argv, std::FILE* out);
