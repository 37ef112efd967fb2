// vqclassement: ratings per player and year for one database.
#include <cstdio>
#include <new>

#include "tools/ratings/rating_tool.h"

int main(int argc, char** argv) {
  try {
    return runRatingTool(argc, argv, stdout);
  } catch (const std::bad_alloc&) {
    std::fputs("ERREUR out of memory\n", stdout);
    std::fflush(stdout);
    return 1;
  }
}
