// The rating tool's program: command line, the order of the work, and the
// lines it prints for the scripts that start it.
#pragma once

#include <cstdio>

// Runs the tool on the arguments (argv[0] the program); prints its lines on
// `out` and answers the exit code: 0 after the "OK" line, 1 after the usage
// line or an "ERREUR" line.
int runRatingTool(int argc, char** argv, std::FILE* out);
