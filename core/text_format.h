// The mark-ups that the text writers produce (the game writer, the opening
// and player reports, the crosstable, the player information), and the one
// escaping helper per mark-up for text that comes from a game, a file or a
// user. Each command reads its own format words or numbers and maps them to
// a TextFormat where it parses its arguments; the writers then choose their
// table of mark-up strings once, by the format.
#pragma once

#include <cstdint>
#include <string>

enum class TextFormat : std::uint8_t {
  Plain,  // plain text; the game writer's PGN
  Html,
  Latex,
  Colour,  // the scripts' colour mark-up ("ctext", "hypertext")
};

// One value per format, chosen by the format: a writer's table of mark-up
// strings is a constexpr PerFormat of its own struct.
template <typename T>
struct PerFormat {
  T plain, html, latex, colour;

  constexpr const T& operator[](TextFormat format) const {
    switch (format) {
      case TextFormat::Html: return html;
      case TextFormat::Latex: return latex;
      case TextFormat::Colour: return colour;
      case TextFormat::Plain: break;
    }
    return plain;
  }
};

// The escaping helpers. Every text taken from a game, a file or a user
// passes through the one of its format before it reaches mark-up, so that it
// cannot open or close tags or commands.
// Colour mark-up: '<' -> "<lt>", '>' -> "<gt>".
std::string escapeColourText(const char* text);
// HTML: '&' -> "&amp;", '<' -> "&lt;", '>' -> "&gt;".
std::string escapeHtmlText(const char* text);
// LaTeX: the ten special characters \ { } $ ^ ~ # % & _ and the two that
// need math mode, < and >.
std::string escapeLatexText(const char* text);
// The escaping helper of a format (plain text passes unchanged; a null text
// gives "").
std::string escapeText(TextFormat format, const char* text);
inline std::string escapeText(TextFormat format, const std::string& text) {
  return escapeText(format, text.c_str());
}
