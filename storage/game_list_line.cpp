// The game-list line: one line per game, built from its index entry and the
// database's names without decoding the game. The scripts give the columns
// as a format of letter codes, each in one of three forms:
//
//   bare   the letter alone (or with the width 0): a short form, often one
//          character
//   width  the letter and digits ("w12"): a field of that many characters;
//          '*' and digits ("*5") give a negative width, which starts at -1
//          and takes each digit as width * 10 + digit (*5 is -5, *12 -88)
//   star   the letter and '*' not followed by a digit ("w*"): the whole value
//
// Any other character is copied. A letter that is no code is dropped with
// its '*' or digits.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/eco_code.h"
#include "core/game_writer.h"
#include "core/material_signature.h"
#include "core/string_helpers.h"
#include "storage/index_entry.h"
#include "storage/name_base.h"
#include "storage/stored_lines.h"

namespace {

enum class Form { Bare, Width, Star };

// Widths from the scripts are capped, so that a format cannot ask for lines
// of any size.
constexpr int kMaxFieldWidth = 1000;

void appendNumber(std::string& out, int width, long long value) {
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%lld", value);
  const std::size_t len = n > 0 ? std::size_t(n) : 0;
  const std::size_t w = std::size_t(width < 0 ? -width : width);
  if (w > len && width > 0) out.append(w - len, ' ');
  out.append(text, len);
  if (w > len && width < 0) out.append(w - len, ' ');
}

// A text value: exactly w characters for w > 0, the whole text for w < 0.
void appendField(std::string& out, int width, const char* text) {
  if (width < 0) {
    out += text;
    return;
  }
  const std::size_t len = std::strlen(text);
  const std::size_t w = std::size_t(width);
  out.append(text, std::min(len, w));
  if (len < w) out.append(w - len, ' ');
}

// The count codes A, C and V.
void appendCount(std::string& out, Form form, int width, char letter, unsigned count) {
  if (form == Form::Bare || (form == Form::Width && width == 1)) {
    out += count != 0 ? letter : ' ';
    return;
  }
  if (count == 0) return;
  char text[16];
  std::snprintf(text, sizeof text, "%2u", count);
  out += text;
}

// The ratings W and B; the star form falls back on the player's peak rating.
void appendRating(std::string& out, Form form, int width, unsigned rating, std::uint32_t player,
                  const NameBase& names) {
  char text[16];
  if (form == Form::Bare || (form == Form::Width && width > 0)) {
    std::snprintf(text, sizeof text, "%4d", int(rating));
    out += text;
    return;
  }
  if (rating != 0) {
    std::snprintf(text, sizeof text, "%4d ", int(rating));
    out += text;
    return;
  }
  const NameNode* node = player < names.count[0] ? names.GetNode(0, player) : nullptr;
  if (node != nullptr && node->peakRating != 0) {
    std::snprintf(text, sizeof text, "(%4d)", int(node->peakRating));
    out += text;
  } else {
    out += "     ";
  }
}

// A name of the entry's id; empty when the id is not below the type's count.
const char* nameOf(const NameBase& names, std::uint32_t type, std::uint32_t id) {
  if (id >= names.count[type]) return "";
  const char* name = names.GetName(type, id);
  return name != nullptr ? name : "";
}

// The country: the last three characters of a site such as "Wijk aan Zee NED".
std::string countryOf(const char* site) {
  const std::size_t len = std::strlen(site);
  if (len > 3 && site[len - 4] == ' ' && std::isupper(static_cast<unsigned char>(site[len - 3])))
    return std::string(site + len - 3);
  return "?";
}

std::string trimmedDateText(PackedDate date) {
  if (date == 0) return "????";
  char text[kDateTextSize];
  dateToText(date, text);
  dateTextTrimUnknown(text);
  return text;
}

// Queens, rooks, bishops, knights by their 2-bit counts (1 q, 2 Q, 3 Qq),
// then the pawns as one digit when there are any.
void appendMaterialSide(std::string& out, unsigned q, unsigned r, unsigned b, unsigned n,
                        unsigned pawns) {
  const unsigned counts[4] = {q, r, b, n};
  const char letters[4] = {'Q', 'R', 'B', 'N'};
  for (int i = 0; i < 4; ++i) {
    if (counts[i] >= 2) out += letters[i];
    if (counts[i] & 1) out += char(std::tolower(letters[i]));
  }
  if (pawns != 0) out += char('0' + pawns);
}

std::string materialText(std::uint32_t m) {
  using namespace material_sig;
  std::string text;
  appendMaterialSide(text, whiteQueens(m), whiteRooks(m), whiteBishops(m), whiteKnights(m),
                     whitePawns(m));
  text += ':';
  appendMaterialSide(text, blackQueens(m), blackRooks(m), blackBishops(m), blackKnights(m),
                     blackPawns(m));
  return text;
}

}  // namespace

void IndexEntry::FormatListLine(std::string& out, std::uint32_t numberA, std::uint32_t numberB,
                                const NameBase& names, const char* format, const char* openingText,
                                const char* flagSymbols) const {
  const char* p = format;
  while (*p != '\0') {
    const char letter = *p++;
    if (!std::isalpha(static_cast<unsigned char>(letter))) {
      out += letter;
      continue;
    }
    Form form = Form::Bare;
    int width = 1;
    if (p[0] == '*' && !std::isdigit(static_cast<unsigned char>(p[1]))) {
      form = Form::Star;
      width = -1;
      ++p;
    } else if (p[0] == '*' || std::isdigit(static_cast<unsigned char>(p[0]))) {
      long w = *p == '*' ? -1 : 0;
      if (*p == '*') ++p;
      while (std::isdigit(static_cast<unsigned char>(*p))) {
        w = w * 10 + (*p++ - '0');
        w = std::clamp(w, long{-kMaxFieldWidth}, long{kMaxFieldWidth});
      }
      if (w != 0) {
        form = Form::Width;
        width = int(w);
      }
    }
    const unsigned plies = GetPlyCount();
    char text[64];
    switch (letter) {
      case 'A': appendCount(out, form, width, 'A', GetNagCount()); break;
      case 'C': appendCount(out, form, width, 'C', GetCommentCount()); break;
      case 'V': appendCount(out, form, width, 'V', GetVariationCount()); break;
      case 'D': out += GetDeleted() ? 'D' : ' '; break;
      case 'S': out += GetFlag(kFlagNonStandardStart) ? 'S' : ' '; break;
      case 'W': appendRating(out, form, width, GetWhiteRating(), GetWhite(), names); break;
      case 'B': appendRating(out, form, width, GetBlackRating(), GetBlack(), names); break;
      case 'G': appendNumber(out, width, GetOffset()); break;
      case 'L': appendNumber(out, width, GetLength()); break;
      case 'f': appendNumber(out, width, numberA); break;
      case 'g': appendNumber(out, width, numberB); break;
      case 'm':
        if ((form == Form::Bare && plies > 18) || (form == Form::Width && width == 1 && plies > 18))
          out += '#';
        else if (form == Form::Width && width == 2 && plies > 198)
          out += "##";
        else
          appendNumber(out, width, (plies + 1) / 2);
        break;
      case 'y':
        std::snprintf(text, sizeof text, "%4d", int(GetYear()));
        out += text;
        break;
      case 'r': {
        static constexpr const char* kLong[4] = {"*", "1-0", "0-1", "=-="};
        const unsigned r = GetResult() & 3;
        if (form == Form::Bare || (form == Form::Width && width == 1)) {
          out += "*10="[r];
        } else {
          std::snprintf(text, sizeof text, "%-3s", kLong[r]);
          out += text;
        }
        break;
      }
      case 'T': {
        const unsigned line = GetStoredLine();
        if (line == 0 || line > storedLineCount) break;
        std::snprintf(text, sizeof text, "%3d ", int(line));
        out += text;
        out += storedLineText(line);
        break;
      }
      case 'F': out += materialText(GetMaterial()); break;
      case 'E': appendField(out, width, trimmedDateText(GetEventDate()).c_str()); break;
      case 'd': appendField(out, width, trimmedDateText(GetDate()).c_str()); break;
      case 'w': appendField(out, width, nameOf(names, 0, GetWhite())); break;
      case 'b': appendField(out, width, nameOf(names, 0, GetBlack())); break;
      case 'e': appendField(out, width, nameOf(names, 1, GetEvent())); break;
      case 's': appendField(out, width, nameOf(names, 2, GetSite())); break;
      case 'n': appendField(out, width, nameOf(names, 3, GetRound())); break;
      case 'c': {
        const std::uint32_t site = GetSite();
        const std::string country =
            site < names.count[2] ? countryOf(nameOf(names, 2, site)) : std::string("?");
        appendField(out, width, country.c_str());
        break;
      }
      case 'o': appendField(out, width, ecoToString(GetEcoCode(), text, true)); break;
      case 'O': {
        if (openingText != nullptr && *openingText != '\0') {
          appendField(out, width, openingText);
          break;
        }
        const unsigned line = GetStoredLine();
        std::string moves = line == 0 || line > storedLineCount ? "" : storedLineText(line);
        translateSanPieces(moves.data(), languageIndex.load());
        appendField(out, width, moves.c_str());
        break;
      }
      case 'M':
      case 'U': {
        char letters[kFlagCount + 2];
        GetFlagLetters(letters, kFlagLetters + 1);
        if (flagSymbols != nullptr)
          for (char* q = letters; *q != '\0'; ++q)
            if (*q >= '1' && *q <= '6' && flagSymbols[*q - '1'] != '\0') *q = flagSymbols[*q - '1'];
        appendField(out, width, letters);
        break;
      }
      default: break;
    }
  }
}
