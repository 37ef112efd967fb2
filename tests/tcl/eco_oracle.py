#!/usr/bin/env python3
"""The ECO code of every game by the classification rule, from pgn-extract's
FEN comments (--fencomments --nofauxep), for the ko_eco base test.

Arguments: the book lines' output (each line's ECO tag and its positions)
and the games' output. Prints one code per game in order ("" for none).

The rule: play at most 60 plies of the main line, stopping at its end or as
soon as the position holds fewer pieces than the book's smallest position;
from there step back to the last position that is in the book. A position
is its first four FEN fields; a later book line replaces an earlier one.
"""
import re
import sys

START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -"
FEN_COMMENT = re.compile(r"\{ ([^}]*) \}")


def games(path):
    """(tags, positions after each move) per game, in file order."""
    out = []
    tags, moves, started = {}, [], False
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("["):
                if line.startswith("[Event ") and started:
                    out.append((tags, moves))
                    tags, moves = {}, []
                started = True
                m = re.match(r'^\[(\w+) "(.*)"\]', line)
                if m:
                    tags[m.group(1)] = m.group(2)
                continue
            for fen in FEN_COMMENT.findall(line):
                moves.append(" ".join(fen.split()[:4]))
    if started:
        out.append((tags, moves))
    return out


def pieces(position):
    return sum(c.isalpha() for c in position.split()[0])


def main():
    book = {}
    for tags, positions in games(sys.argv[1]):
        if positions:
            book[positions[-1]] = tags.get("ECO", "")
    lowest = min(pieces(p) for p in book)
    for tags, moves in games(sys.argv[2]):
        start = tags.get("FEN")
        line = [" ".join(start.split()[:4]) if start else START] + moves
        k = 0
        while k < 60 and k + 1 < len(line) and pieces(line[k]) >= lowest:
            k += 1
        code = ""
        for j in range(k, -1, -1):
            if line[j] in book:
                code = book[line[j]]
                break
        print(code)


if __name__ == "__main__":
    main()
