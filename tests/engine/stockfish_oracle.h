// Debian's Stockfish (/usr/games/stockfish) driven over UCI as an
// independent oracle for the built-in engine's tests and benchmark.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Runs a UCI engine as a child process and talks to it in lines over two pipes, one for each
// direction. The constructor forks, completes the handshake and sets the options, and ready_
// becomes true only once the engine has answered "readyok". Search then sends one position at a
// time and reads until "bestmove", so calls are strictly sequential on the shared streams. The
// destructor ends the child and reaps it.
class StockfishOracle {
 public:
  struct Answer {
    bool ok = false;
    bool mate = false;
    int value = 0;  // mate in moves (negative: the side to move is mated) or centipawns
    unsigned long long nodes = 0;
    unsigned long long nps = 0;
    std::string bestMove;
  };

  StockfishOracle() {
    // A missing or dead engine must fail the test, not end the process.
    signal(SIGPIPE, SIG_IGN);
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0) return;
    if (pipe(fromChild) != 0) {
      close(toChild[0]);
      close(toChild[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      close(toChild[1]);
      close(fromChild[0]);
      execl("/usr/games/stockfish", "stockfish", static_cast<char*>(nullptr));
      // Reached only if execl fails; _exit skips the exit handlers and stdio buffers copied from
      // the parent.
      _exit(127);
    }
    // With the parent's copy of the write end closed, the child's death reads as end of file, so
    // WaitFor returns false instead of blocking.
    close(toChild[0]);
    close(fromChild[1]);
    in_ = fdopen(toChild[1], "w");
    out_ = fdopen(fromChild[0], "r");
    Send("uci");
    if (!WaitFor("uciok")) return;
    // One thread keeps a fixed-depth search, and so its node count, repeatable.
    Send("setoption name Threads value 1");
    Send("setoption name Hash value 16");
    Send("isready");
    ready_ = WaitFor("readyok");
  }
  ~StockfishOracle() {
    if (in_) {
      Send("quit");
      std::fclose(in_);
    }
    if (out_) std::fclose(out_);
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  StockfishOracle(const StockfishOracle&) = delete;
  StockfishOracle& operator=(const StockfishOracle&) = delete;

  bool Ready() const { return ready_; }

  // "go depth N" on the FEN; the last score and node count reported.
  Answer Search(const std::string& fen, int depth) {
    Answer a;
    if (!ready_) return a;
    Send("ucinewgame");
    Send(("position fen " + fen).c_str());
    Send(("go depth " + std::to_string(depth)).c_str());
    char line[8192];
    while (std::fgets(line, sizeof line, out_)) {
      // End of file before this line leaves ok false, even if a score was already stored.
      if (std::strncmp(line, "bestmove", 8) == 0) {
        char move[16] = {};
        std::sscanf(line, "bestmove %15s", move);
        a.bestMove = move;
        a.ok = true;
        break;
      }
      if (std::strncmp(line, "info", 4) != 0) continue;
      if (const char* s = std::strstr(line, " score mate ")) {
        a.mate = true;
        // Skips the 12 characters of " score mate ", so " score mate -3" gives -3.
        a.value = std::atoi(s + 12);
      } else if (const char* c = std::strstr(line, " score cp ")) {
        a.mate = false;
        a.value = std::atoi(c + 10);
      }
      if (const char* n = std::strstr(line, " nodes ")) a.nodes = std::strtoull(n + 7, nullptr, 10);
      if (const char* n = std::strstr(line, " nps ")) a.nps = std::strtoull(n + 5, nullptr, 10);
    }
    return a;
  }

 private:
  void Send(const char* text) {
    std::fprintf(in_, "%s\n", text);
    // A pipe stream is fully buffered; unflushed, the command would stay here while both sides
    // wait.
    std::fflush(in_);
  }
  bool WaitFor(const char* word) {
    char line[8192];
    while (std::fgets(line, sizeof line, out_))
      if (std::strncmp(line, word, std::strlen(word)) == 0) return true;
    return false;
  }

  pid_t pid_ = -1;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
  bool ready_ = false;
};
