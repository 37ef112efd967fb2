// Drag-and-drop file lists as X11 clients exchange them.
#pragma once

#include <string>

// The file paths of a text/uri-list (RFC 2483): one "file:" URI per line,
// percent-decoded, each followed by "\n"; other URIs and comment lines are
// skipped.
std::string fileListFromUriList(const std::string& uriList);
