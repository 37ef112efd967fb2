/*
 * Checks the conversion of a URI list to one path per line: hosts are dropped and percent escapes
 * decoded, comments and other schemes skipped, malformed escapes kept as written.
 */
#include "desktop/uri_list.h"

#include <gtest/gtest.h>

namespace {

TEST(SelectionFileList, UriListToPaths) {
  const struct {
    const char* uriList;
    const char* files;
  } cases[] = {
      {"file:///home/a/game.pgn\r\nfile:///tmp/b.ki4\r\n", "/home/a/game.pgn\n/tmp/b.ki4\n"},
      {"file://host.example/srv/x%20y%5B1%5D.pgn", "/srv/x y[1].pgn\n"},
      {"# comment\nhttp://example.org/a\nfile:/plain/path\n", "/plain/path\n"},
      {"file:///bad%zzescape%2", "/bad%zzescape%2\n"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fileListFromUriList(c.uriList), c.files) << c.uriList;
}

}  // namespace
