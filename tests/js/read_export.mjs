// Reads a PGN export of vorq with three independent readers (chessops,
// chess.js and pgn-extract) and compares every game's final position with
// the one chessops finds in the source file the games were imported from.
//
//   node read_export.mjs SOURCE EXPORT [KEPT_IN_PART]
//
// KEPT_IN_PART is a comma-separated list of the (1-based) game numbers for
// which the import logged a problem: those games may hold less than their
// source, so a different final position is listed, not a failure. Output,
// one fact per line:
//   games source N export N chessops N chessjs N pgnextract N
//   partial NUMBER REASON      (a game the import kept in part)
//   fail NUMBER READER REASON  (a fault of the export)
// The exit status is 0 when no line says "fail".
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';

import { Chess } from 'chess.js';
import { makeFen } from 'chessops/fen';
import { parsePgn, startingPosition } from 'chessops/pgn';
import { parseSan } from 'chessops/san';

const [sourcePath, exportPath, keptArg = ''] = process.argv.slice(2);
const keptInPart = new Set(keptArg.split(',').filter((s) => s !== '').map(Number));

// The FEN fields that every reader computes alike: the en-passant field is
// left out (some write it only when a capture is possible).
function comparable(fen) {
  const f = fen.trim().split(/\s+/);
  return [f[0], f[1], f[2], f[4], f[5]].join(' ');
}

function withoutCastling(fen) {
  const f = fen.trim().split(/\s+/);
  return [f[0], f[1], f[4], f[5]].join(' ');
}

// Plays every move of a chessops game, variations included. Answers the
// final position of the main line and the first illegal move, if any.
function playChessops(game) {
  const start = startingPosition(game.headers);
  if (start.isErr) return { error: `start position: ${start.error.message}` };
  let error = null;
  let final = null;
  // An explicit stack: variations may nest deeper than a call stack likes.
  const stack = [{ node: game.moves, pos: start.value, main: true }];
  while (stack.length > 0) {
    const { node, pos, main } = stack.pop();
    if (node.children.length === 0) {
      if (main) final = pos;
      continue;
    }
    node.children.forEach((child, i) => {
      if (error) return;
      const move = parseSan(pos, child.data.san);
      if (!move) {
        error = `illegal move ${child.data.san} after ${makeFen(pos.toSetup())}`;
        return;
      }
      const next = pos.clone();
      next.play(move);
      stack.push({ node: child, pos: next, main: main && i === 0 });
    });
    if (error) return { error };
  }
  return { fen: makeFen(final.toSetup()) };
}

// The texts of the games of an export: each starts at its Event tag.
function splitGames(text) {
  const games = [];
  let current = [];
  let inMoves = false;
  for (const line of text.split('\n')) {
    if (line.startsWith('[Event ') && inMoves) {
      games.push(current.join('\n'));
      current = [];
      inMoves = false;
    }
    if (line.trim() !== '' && !line.startsWith('[')) inMoves = true;
    current.push(line);
  }
  if (current.some((l) => l.trim() !== '')) games.push(current.join('\n'));
  return games;
}

const kKeyTags = ['Event', 'Site', 'Date', 'Round', 'White', 'Black'];
const gameKey = (headers) => kKeyTags.map((t) => headers.get(t)).join('\u0001');
// Player names as the import normalises them (blanks after commas).
const player = (v) => (v ?? '?').replace(/\s+/g, '').toLowerCase();
const samePlayers = (a, b) =>
  player(a.get('White')) === player(b.get('White')) && player(a.get('Black')) === player(b.get('Black'));
const kStandard = ['standard', 'normal', 'from position', 'fromposition'];
const out = [];
const fail = (n, reader, reason) => out.push(`fail ${n} ${reader} ${reason}`);

// Byte-order marks stand in the middle of joined files; bytes that are not
// UTF-8 (in tags and comments only) do not matter here.
const sourceText = readFileSync(sourcePath, 'utf8').replace(/\uFEFF/g, '');
const exportText = readFileSync(exportPath, 'utf8').replace(/^\uFEFF/, '');

// Text without tags is no game to the import (it skips it as pre-game text).
// A tag line right after move text starts the next game (some exports leave
// out the empty line between games); chessops wants the empty line.
function separateGames(text) {
  const lines = [];
  let inMoves = false;
  for (const line of text.split(/\r?\n/)) {
    const trimmed = line.trim();
    const tag = trimmed.startsWith('[') && !trimmed.startsWith('[%');
    if (tag && inMoves) lines.push('');
    if (tag || trimmed === '') inMoves = false;
    else if (!trimmed.startsWith('%')) inMoves = true;
    lines.push(line);
  }
  return lines.join('\n');
}
const sourceGames = parsePgn(separateGames(sourceText), () => new Map()).filter(
  (g) => g.headers.size > 0,
);
const exported = parsePgn(exportText);
const chessjsGames = splitGames(exportText);
const sourceByKey = new Map();
const sourceKey = (h) => [player(h.get('White')), player(h.get('Black')), h.get('Site')].join('\u0001');
for (const g of sourceGames) {
  const key = sourceKey(g.headers);
  if (!sourceByKey.has(key)) sourceByKey.set(key, []);
  sourceByKey.get(key).push(g);
}

// pgn-extract appends the final position of each game as a comment. It
// leaves out the games it refuses, so its games are found by their tags.
// (Its own output is read as text: it puts an empty line after a comment
// that stands before the first move.)
const extracted = splitGames(
  execFileSync('/usr/games/pgn-extract', ['-s', '-F', '--quiet', exportPath], {
    encoding: 'utf8',
    maxBuffer: 1 << 30,
    stdio: ['ignore', 'pipe', 'ignore'],
  }),
);
const unescape = (v) => v.replace(/\\(["\\])/g, '$1');
const extractFens = new Map();
for (const text of extracted) {
  const headers = new Map();
  for (const m of text.matchAll(/^\[(\w+) "((?:[^"\\]|\\.)*)"\]$/gm)) headers.set(m[1], unescape(m[2]));
  const fens = [...text.matchAll(/\{ "([^"]+)" \}/g)];
  const key = gameKey(headers);
  if (!extractFens.has(key)) extractFens.set(key, []);
  extractFens.get(key).push(fens.length > 0 ? fens[fens.length - 1][1] : null);
}
// The number of games pgn-extract recognises, refused ones included.
const report = execFileSync('/bin/sh', ['-c', '/usr/games/pgn-extract -r "$1" 2>&1; true', '-', exportPath], {
  encoding: 'utf8',
  maxBuffer: 1 << 30,
});
const matched = report.match(/([0-9]+) games matched out of ([0-9]+)/);
const recognised = matched ? Number(matched[2]) : -1;

out.push(
  `games source ${sourceGames.length} export ${chessjsGames.length} chessops ${exported.length} ` +
    `chessjs ${chessjsGames.length} pgnextract ${recognised}`,
);

const count = Math.min(exported.length, chessjsGames.length);
for (let i = 0; i < count; ++i) {
  const n = i + 1;
  // The import plays every game by the rules of standard chess.
  const variant = exported[i].headers.get('Variant');
  if (variant !== undefined && !kStandard.includes(variant.toLowerCase())) {
    out.push(`partial ${n} variant ${variant}`);
    continue;
  }
  const ours = playChessops(exported[i]);
  if (ours.error) {
    fail(n, 'chessops', ours.error);
    continue;
  }
  const chess = new Chess();
  try {
    chess.loadPgn(chessjsGames[i]);
    if (comparable(chess.fen()) !== comparable(ours.fen))
      fail(n, 'chess.js', `final position ${chess.fen()} instead of ${ours.fen}`);
  } catch (e) {
    // chess.js reads no escaped quote inside a tag value, which PGN allows.
    if (/^\[\w+ "(?:[^"\\]|\\.)*\\"/m.test(chessjsGames[i]))
      out.push(`partial ${n} chess.js does not read the escaped quote of a tag value`);
    else fail(n, 'chess.js', String(e.message).split('\n')[0]);
  }
  // pgn-extract writes no position for a game without moves.
  const hasMoves = exported[i].moves.children.length > 0;
  // Games with the same tags are told apart by their final positions.
  const candidates = extractFens.get(gameKey(exported[i].headers)) ?? [];
  const at = candidates.findIndex((f) =>
    f === null ? !hasMoves : comparable(f) === comparable(ours.fen),
  );
  // From a set-up position with castling rights beside the a- and h-rooks,
  // pgn-extract names the rook's file (X-FEN) where chessops writes K or Q.
  const xfen = exported[i].headers.has('FEN') &&
    candidates.findIndex((f) => f !== null && withoutCastling(f) === withoutCastling(ours.fen));
  if (at < 0 && xfen !== false && xfen >= 0) {
    candidates.splice(xfen, 1);
    out.push(`partial ${n} pgn-extract writes the castling rights in X-FEN`);
  } else if (at >= 0) candidates.splice(at, 1);
  else if (candidates.length === 0) fail(n, 'pgn-extract', 'game refused');
  else fail(n, 'pgn-extract', `final position ${candidates[0]} instead of ${ours.fen}`);

  // The source game: the one at the same place, else one with the same tags
  // (readers differ on what text before a game's tags belongs to it).
  const candidatesInSource = [sourceGames[i], ...(sourceByKey.get(sourceKey(exported[i].headers)) ?? [])]
    .filter((g) => g !== undefined && samePlayers(g.headers, exported[i].headers))
    .map(playChessops);
  if (candidatesInSource.some((c) => !c.error && comparable(c.fen) === comparable(ours.fen))) continue;
  const source = candidatesInSource[0] ?? { error: 'game not found (chessops splits the source otherwise)' };
  if (keptInPart.has(n) || source.error)
    out.push(`partial ${n} ${source.error ? `source: ${source.error}` : 'final position differs from the source'}`);
  else fail(n, 'source', `${ours.fen} instead of ${source.fen}`);
}
console.log(out.join('\n'));
process.exitCode = out.some((l) => l.startsWith('fail')) ? 1 : 0;
