// The escaping helpers of the mark-up formats.
#include "core/text_format.h"

// Works byte by byte, so multi-byte UTF-8 characters pass through whole; "a<b" gives "a<lt>b".
std::string escapeColourText(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '<')
      out += "<lt>";
    else if (*c == '>')
      out += "<gt>";
    else
      out += *c;
  }
  return out;
}

// A single pass reads the input and not its own output, so the '&' of an entity just written is
// not escaped again: "<&" gives "&lt;&amp;".
std::string escapeHtmlText(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char* c = text; *c != '\0'; ++c) {
    switch (*c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += *c;
    }
  }
  return out;
}

std::string escapeLatexText(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char* c = text; *c != '\0'; ++c) {
    switch (*c) {
      // The empty braces end the command name: the input \n gives \textbackslash{}n, where without
      // them the n would run into the command.
      case '\\': out += "\\textbackslash{}"; break;
      case '{': out += "\\{"; break;
      case '}': out += "\\}"; break;
      case '$': out += "\\$"; break;
      case '^': out += "\\textasciicircum{}"; break;
      case '~': out += "\\textasciitilde{}"; break;
      case '#': out += "\\#"; break;
      case '%': out += "\\%"; break;
      case '&': out += "\\&"; break;
      case '_': out += "\\_"; break;
      case '<': out += "$<$"; break;
      case '>': out += "$>$"; break;
      default: out += *c;
    }
  }
  return out;
}

std::string escapeText(TextFormat format, const char* text) {
  switch (format) {
    case TextFormat::Html: return escapeHtmlText(text);
    case TextFormat::Latex: return escapeLatexText(text);
    case TextFormat::Colour: return escapeColourText(text);
    // Plain leaves the switch and is copied below, where the null test keeps std::string from
    // being built from a null pointer.
    case TextFormat::Plain: break;
  }
  return text != nullptr ? std::string(text) : std::string();
}
