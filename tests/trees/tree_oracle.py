#!/usr/bin/env python3
"""For each game of a PGN file written by `pgn-extract --fencomments`, where
its main line first reaches a position: one line per game,
    ply move result year month day
with ply -1 and move "-" when the game never reaches it, "[end]" when the game
ends there. The position is compared by its board and side to move only
(the first two FEN fields). Usage: tree_oracle.py games.pgn "board side"."""
import re
import sys

START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w"
TAG = re.compile(r'^\[(\w+)\s+"(.*)"\]\s*$')
TOKEN = re.compile(r'\{[^}]*\}|\(|\)|\$\d+|[^\s(){}]+')
FEN_BOARD = re.compile(r'^[pnbrqkPNBRQK1-8]+(/[pnbrqkPNBRQK1-8]+){7} [wb]\b')
RESULTS = {"1-0": 1, "0-1": 2, "1/2-1/2": 3}


def date_parts(text):
    parts = (text.split(".") + ["?", "?", "?"])[:3]
    numbers = [int(p) if p.isdigit() else 0 for p in parts]
    year, month, day = numbers
    if year >= 2048:
        year = 0
    if month > 12:
        month = day = 0
    if day > 31:
        day = 0
    return year, month, day


def report(tags, moves, positions, target):
    ply, move = -1, "-"
    for i, position in enumerate(positions):
        if position == target:
            ply = i
            move = moves[i] if i < len(moves) else "[end]"
            break
    year, month, day = date_parts(tags.get("Date", ""))
    result = RESULTS.get(tags.get("Result", "*"), 0)
    print(ply, move, result, year, month, day)


def main():
    path, target = sys.argv[1], " ".join(sys.argv[2].split()[:2])
    tags, movetext, in_moves = {}, [], False
    games = []

    def finish():
        if tags or movetext:
            games.append((dict(tags), " ".join(movetext)))

    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            match = TAG.match(line)
            if match:
                if in_moves:
                    finish()
                    tags.clear()
                    movetext.clear()
                    in_moves = False
                tags[match.group(1)] = match.group(2)
            elif line.strip():
                in_moves = True
                movetext.append(line.strip())
    finish()

    for game_tags, text in games:
        start = game_tags.get("FEN")
        positions = [" ".join(start.split()[:2]) if start else START]
        moves, depth, pending = [], 0, False
        for token in TOKEN.findall(text):
            if token == "(":
                depth += 1
            elif token == ")":
                depth -= 1
            elif depth > 0:
                continue
            elif token.startswith("{"):
                body = token[1:-1].strip()
                if pending and FEN_BOARD.match(body):
                    positions.append(" ".join(body.split()[:2]))
                    pending = False
            elif token.startswith("$") or token in ("1-0", "0-1", "1/2-1/2", "*"):
                continue
            elif re.match(r'^\d+\.+$', token):
                continue
            else:
                token = re.sub(r'^\d+\.+', '', token)
                if token:
                    moves.append(token)
                    pending = True
        report(game_tags, moves, positions, target)


main()
