// The stored opening lines: the table, its move squares worked out before
// main for the record encoder, and the parsed games of the opening tree.
#include "storage/stored_lines.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/chess_move.h"
#include "core/game.h"
#include "core/game_search.h"
#include "core/position.h"
#include "storage/pgn_parser.h"

namespace {

// The lines by number (entry 0 is the empty text). Part of the index file
// format: never reorder, change or extend.
constexpr const char* kLineTexts[storedLineCount + 1] = {
    "",                                                                                // 0: no line
    "1.b3",                                                                            // 1
    "1.c4",                                                                            // 2
    "1.c4 c5",                                                                         // 3
    "1.c4 c5 2.Nf3",                                                                   // 4
    "1.c4 e5",                                                                         // 5
    "1.c4 e5 2.Nc3",                                                                   // 6
    "1.c4 e5 2.Nc3 Nf6",                                                               // 7
    "1.c4 e6",                                                                         // 8
    "1.c4 e6 2.Nf3",                                                                   // 9
    "1.c4 g6",                                                                         // 10
    "1.c4 Nf6",                                                                        // 11
    "1.c4 Nf6 2.Nc3",                                                                  // 12
    "1.c4 Nf6 2.Nc3 e6",                                                               // 13
    "1.c4 Nf6 2.Nc3 g6",                                                               // 14
    "1.d4",                                                                            // 15
    "1.d4 d5",                                                                         // 16
    "1.d4 d5 2.c4",                                                                    // 17
    "1.d4 d5 2.c4 c6",                                                                 // 18
    "1.d4 d5 2.c4 c6 3.Nc3",                                                           // 19
    "1.d4 d5 2.c4 c6 3.Nc3 Nf6",                                                       // 20
    "1.d4 d5 2.c4 c6 3.Nc3 Nf6 4.Nf3",                                                 // 21
    "1.d4 d5 2.c4 c6 3.Nf3",                                                           // 22
    "1.d4 d5 2.c4 c6 3.Nf3 Nf6",                                                       // 23
    "1.d4 d5 2.c4 c6 3.Nf3 Nf6 4.Nc3",                                                 // 24
    "1.d4 d5 2.c4 c6 3.Nf3 Nf6 4.Nc3 e6",                                              // 25
    "1.d4 d5 2.c4 dxc4",                                                               // 26
    "1.d4 d5 2.c4 dxc4 3.Nf3",                                                         // 27
    "1.d4 d5 2.c4 dxc4 3.Nf3 Nf6",                                                     // 28
    "1.d4 d5 2.c4 e6",                                                                 // 29
    "1.d4 d5 2.c4 e6 3.Nc3",                                                           // 30
    "1.d4 d5 2.c4 e6 3.Nc3 c6",                                                        // 31
    "1.d4 d5 2.c4 e6 3.Nc3 Nf6",                                                       // 32
    "1.d4 d5 2.c4 e6 3.Nf3",                                                           // 33
    "1.d4 d5 2.Nf3",                                                                   // 34
    "1.d4 d5 2.Nf3 Nf6",                                                               // 35
    "1.d4 d5 2.Nf3 Nf6 3.c4",                                                          // 36
    "1.d4 d5 2.Nf3 Nf6 3.c4 c6",                                                       // 37
    "1.d4 d5 2.Nf3 Nf6 3.c4 e6",                                                       // 38
    "1.d4 d6",                                                                         // 39
    "1.d4 d6 2.Nf3",                                                                   // 40
    "1.d4 e6",                                                                         // 41
    "1.d4 e6 2.c4",                                                                    // 42
    "1.d4 e6 2.c4 Nf6",                                                                // 43
    "1.d4 f5",                                                                         // 44
    "1.d4 f5 2.g3 Nf6 3.Bg2",                                                          // 45
    "1.d4 g6",                                                                         // 46
    "1.d4 g6 2.c4 Bg7",                                                                // 47
    "1.d4 Nf6",                                                                        // 48
    "1.d4 Nf6 2.Bg5",                                                                  // 49
    "1.d4 Nf6 2.Bg5 Ne4",                                                              // 50
    "1.d4 Nf6 2.c4",                                                                   // 51
    "1.d4 Nf6 2.c4 c5",                                                                // 52
    "1.d4 Nf6 2.c4 c5 3.d5",                                                           // 53
    "1.d4 Nf6 2.c4 c5 3.d5 b5",                                                        // 54
    "1.d4 Nf6 2.c4 c5 3.d5 b5 4.cxb5 a6",                                              // 55
    "1.d4 Nf6 2.c4 e6 3.g3",                                                           // 56
    "1.d4 Nf6 2.c4 e6 3.g3 d5",                                                        // 57
    "1.d4 Nf6 2.c4 e6 3.Nc3",                                                          // 58
    "1.d4 Nf6 2.c4 e6 3.Nc3 Bb4",                                                      // 59
    "1.d4 Nf6 2.c4 e6 3.Nc3 Bb4 4.e3",                                                 // 60
    "1.d4 Nf6 2.c4 e6 3.Nc3 Bb4 4.e3 O-O",                                             // 61
    "1.d4 Nf6 2.c4 e6 3.Nc3 Bb4 4.Qc2",                                                // 62
    "1.d4 Nf6 2.c4 e6 3.Nc3 Bb4 4.Qc2 O-O",                                            // 63
    "1.d4 Nf6 2.c4 e6 3.Nc3 Bb4 4.Qc2 O-O 5.a3 Bxc3+ 6.Qxc3",                          // 64
    "1.d4 Nf6 2.c4 e6 3.Nc3 d5",                                                       // 65
    "1.d4 Nf6 2.c4 e6 3.Nf3",                                                          // 66
    "1.d4 Nf6 2.c4 e6 3.Nf3 b6",                                                       // 67
    "1.d4 Nf6 2.c4 e6 3.Nf3 b6 4.a3",                                                  // 68
    "1.d4 Nf6 2.c4 e6 3.Nf3 b6 4.g3",                                                  // 69
    "1.d4 Nf6 2.c4 e6 3.Nf3 b6 4.g3 Ba6",                                              // 70
    "1.d4 Nf6 2.c4 e6 3.Nf3 Bb4+",                                                     // 71
    "1.d4 Nf6 2.c4 e6 3.Nf3 d5",                                                       // 72
    "1.d4 Nf6 2.c4 e6 3.Nf3 d5 4.Nc3",                                                 // 73
    "1.d4 Nf6 2.c4 g6",                                                                // 74
    "1.d4 Nf6 2.c4 g6 3.Nc3 Bg7",                                                      // 75
    "1.d4 Nf6 2.c4 g6 3.Nc3 Bg7 4.e4",                                                 // 76
    "1.d4 Nf6 2.c4 g6 3.Nc3 Bg7 4.e4 d6",                                              // 77
    "1.d4 Nf6 2.c4 g6 3.Nc3 Bg7 4.e4 d6 5.Be2 O-O",                                    // 78
    "1.d4 Nf6 2.c4 g6 3.Nc3 Bg7 4.e4 d6 5.Be2 O-O 6.Nf3",                              // 79
    "1.d4 Nf6 2.c4 g6 3.Nc3 Bg7 4.e4 d6 5.f3",                                         // 80
    "1.d4 Nf6 2.c4 g6 3.Nc3 Bg7 4.e4 d6 5.f3 O-O",                                     // 81
    "1.d4 Nf6 2.c4 g6 3.Nc3 Bg7 4.e4 d6 5.f3 O-O 6.Be3",                               // 82
    "1.d4 Nf6 2.c4 g6 3.Nc3 Bg7 4.e4 d6 5.Nf3 O-O",                                    // 83
    "1.d4 Nf6 2.c4 g6 3.Nc3 Bg7 4.e4 d6 5.Nf3 O-O 6.Be2",                              // 84
    "1.d4 Nf6 2.c4 g6 3.Nc3 Bg7 4.e4 d6 5.Nf3 O-O 6.Be2 e5",                           // 85
    "1.d4 Nf6 2.c4 g6 3.Nc3 Bg7 4.e4 d6 5.Nf3 O-O 6.Be2 e5 7.O-O",                     // 86
    "1.d4 Nf6 2.c4 g6 3.Nc3 Bg7 4.e4 d6 5.Nf3 O-O 6.Be2 e5 7.O-O Nc6 8.d5 Ne7",        // 87
    "1.d4 Nf6 2.c4 g6 3.Nc3 d5",                                                       // 88
    "1.d4 Nf6 2.c4 g6 3.Nc3 d5 4.Nf3",                                                 // 89
    "1.d4 Nf6 2.c4 g6 3.Nc3 d5 4.cxd5 Nxd5",                                           // 90
    "1.d4 Nf6 2.c4 g6 3.Nc3 d5 4.cxd5 Nxd5 5.e4 Nxc3 6.bxc3 Bg7",                      // 91
    "1.d4 Nf6 2.Nf3",                                                                  // 92
    "1.d4 Nf6 2.Nf3 c5",                                                               // 93
    "1.d4 Nf6 2.Nf3 d5",                                                               // 94
    "1.d4 Nf6 2.Nf3 e6",                                                               // 95
    "1.d4 Nf6 2.Nf3 e6 3.Bg5",                                                         // 96
    "1.d4 Nf6 2.Nf3 e6 3.c4",                                                          // 97
    "1.d4 Nf6 2.Nf3 g6",                                                               // 98
    "1.d4 Nf6 2.Nf3 g6 3.Bg5",                                                         // 99
    "1.d4 Nf6 2.Nf3 g6 3.c4",                                                          // 100
    "1.d4 Nf6 2.Nf3 g6 3.c4 Bg7",                                                      // 101
    "1.d4 Nf6 2.Nf3 g6 3.c4 Bg7 4.Nc3",                                                // 102
    "1.d4 Nf6 2.Nf3 g6 3.c4 Bg7 4.Nc3 O-O",                                            // 103
    "1.d4 Nf6 2.Nf3 g6 3.g3",                                                          // 104
    "1.d4 Nf6 2.Nf3 g6 3.g3 Bg7 4.Bg2",                                                // 105
    "1.e4",                                                                            // 106
    "1.e4 c5",                                                                         // 107
    "1.e4 c5 2.c3",                                                                    // 108
    "1.e4 c5 2.c3 d5 3.exd5 Qxd5 4.d4",                                                // 109
    "1.e4 c5 2.c3 d5 3.exd5 Qxd5 4.d4 Nf6",                                            // 110
    "1.e4 c5 2.c3 Nf6 3.e5 Nd5",                                                       // 111
    "1.e4 c5 2.c3 Nf6 3.e5 Nd5 4.d4 cxd4",                                             // 112
    "1.e4 c5 2.d4 cxd4",                                                               // 113
    "1.e4 c5 2.Nc3",                                                                   // 114
    "1.e4 c5 2.Nc3 Nc6",                                                               // 115
    "1.e4 c5 2.Nc3 Nc6 3.g3",                                                          // 116
    "1.e4 c5 2.Nc3 Nc6 3.g3 g6",                                                       // 117
    "1.e4 c5 2.Nc3 Nc6 3.g3 g6 4.Bg2 Bg7",                                             // 118
    "1.e4 c5 2.Nc3 Nc6 3.g3 g6 4.Bg2 Bg7 5.d3",                                        // 119
    "1.e4 c5 2.Nf3",                                                                   // 120
    "1.e4 c5 2.Nf3 d6",                                                                // 121
    "1.e4 c5 2.Nf3 d6 3.Bb5+",                                                         // 122
    "1.e4 c5 2.Nf3 d6 3.d4",                                                           // 123
    "1.e4 c5 2.Nf3 d6 3.d4 cxd4",                                                      // 124
    "1.e4 c5 2.Nf3 d6 3.d4 cxd4 4.Nxd4",                                               // 125
    "1.e4 c5 2.Nf3 d6 3.d4 cxd4 4.Nxd4 Nf6",                                           // 126
    "1.e4 c5 2.Nf3 d6 3.d4 cxd4 4.Nxd4 Nf6 5.Nc3",                                     // 127
    "1.e4 c5 2.Nf3 d6 3.d4 cxd4 4.Nxd4 Nf6 5.Nc3 a6",                                  // 128
    "1.e4 c5 2.Nf3 d6 3.d4 cxd4 4.Nxd4 Nf6 5.Nc3 a6 6.Bc4",                            // 129
    "1.e4 c5 2.Nf3 d6 3.d4 cxd4 4.Nxd4 Nf6 5.Nc3 a6 6.Be2",                            // 130
    "1.e4 c5 2.Nf3 d6 3.d4 cxd4 4.Nxd4 Nf6 5.Nc3 a6 6.Be3",                            // 131
    "1.e4 c5 2.Nf3 d6 3.d4 cxd4 4.Nxd4 Nf6 5.Nc3 a6 6.Bg5",                            // 132
    "1.e4 c5 2.Nf3 d6 3.d4 cxd4 4.Nxd4 Nf6 5.Nc3 a6 6.Bg5 e6",                         // 133
    "1.e4 c5 2.Nf3 d6 3.d4 cxd4 4.Nxd4 Nf6 5.Nc3 g6",                                  // 134
    "1.e4 c5 2.Nf3 d6 3.d4 cxd4 4.Nxd4 Nf6 5.Nc3 g6 6.Be3 Bg7 7.f3",                   // 135
    "1.e4 c5 2.Nf3 d6 3.d4 cxd4 4.Nxd4 Nf6 5.Nc3 g6 6.Be3 Bg7 7.f3 O-O",               // 136
    "1.e4 c5 2.Nf3 d6 3.d4 cxd4 4.Nxd4 Nf6 5.Nc3 Nc6",                                 // 137
    "1.e4 c5 2.Nf3 d6 3.d4 cxd4 4.Nxd4 Nf6 5.Nc3 Nc6 6.Bg5",                           // 138
    "1.e4 c5 2.Nf3 d6 3.d4 cxd4 4.Nxd4 Nf6 5.Nc3 Nc6 6.Bg5 e6 7.Qd2",                  // 139
    "1.e4 c5 2.Nf3 e6",                                                                // 140
    "1.e4 c5 2.Nf3 e6 3.d3",                                                           // 141
    "1.e4 c5 2.Nf3 e6 3.d4 cxd4 4.Nxd4",                                               // 142
    "1.e4 c5 2.Nf3 e6 3.d4 cxd4 4.Nxd4 a6",                                            // 143
    "1.e4 c5 2.Nf3 e6 3.d4 cxd4 4.Nxd4 a6 5.Bd3",                                      // 144
    "1.e4 c5 2.Nf3 e6 3.d4 cxd4 4.Nxd4 Nc6",                                           // 145
    "1.e4 c5 2.Nf3 e6 3.d4 cxd4 4.Nxd4 Nc6 5.Nc3",                                     // 146
    "1.e4 c5 2.Nf3 e6 3.d4 cxd4 4.Nxd4 Nc6 5.Nc3 Qc7",                                 // 147
    "1.e4 c5 2.Nf3 e6 3.d4 cxd4 4.Nxd4 Nf6",                                           // 148
    "1.e4 c5 2.Nf3 e6 3.d4 cxd4 4.Nxd4 Nf6 5.Nc3",                                     // 149
    "1.e4 c5 2.Nf3 e6 3.d4 cxd4 4.Nxd4 Nf6 5.Nc3 d6",                                  // 150
    "1.e4 c5 2.Nf3 Nc6",                                                               // 151
    "1.e4 c5 2.Nf3 Nc6 3.Bb5",                                                         // 152
    "1.e4 c5 2.Nf3 Nc6 3.Bb5 g6",                                                      // 153
    "1.e4 c5 2.Nf3 Nc6 3.d4 cxd4 4.Nxd4",                                              // 154
    "1.e4 c5 2.Nf3 Nc6 3.d4 cxd4 4.Nxd4 e5",                                           // 155
    "1.e4 c5 2.Nf3 Nc6 3.d4 cxd4 4.Nxd4 g6",                                           // 156
    "1.e4 c5 2.Nf3 Nc6 3.d4 cxd4 4.Nxd4 Nf6 5.Nc3",                                    // 157
    "1.e4 c5 2.Nf3 Nc6 3.d4 cxd4 4.Nxd4 Nf6 5.Nc3 d6",                                 // 158
    "1.e4 c5 2.Nf3 Nc6 3.d4 cxd4 4.Nxd4 Nf6 5.Nc3 d6 6.Bg5",                           // 159
    "1.e4 c5 2.Nf3 Nc6 3.d4 cxd4 4.Nxd4 Nf6 5.Nc3 e5",                                 // 160
    "1.e4 c5 2.Nf3 Nc6 3.d4 cxd4 4.Nxd4 Nf6 5.Nc3 e5 6.Ndb5 d6",                       // 161
    "1.e4 c5 2.Nf3 Nc6 3.d4 cxd4 4.Nxd4 Nf6 5.Nc3 e5 6.Ndb5 d6 7.Bg5 a6",              // 162
    "1.e4 c5 2.Nf3 Nc6 3.d4 cxd4 4.Nxd4 Nf6 5.Nc3 e5 6.Ndb5 d6 7.Bg5 a6 8.Na3 b5",     // 163
    "1.e4 c6",                                                                         // 164
    "1.e4 c6 2.d4 d5",                                                                 // 165
    "1.e4 c6 2.d4 d5 3.e5",                                                            // 166
    "1.e4 c6 2.d4 d5 3.e5 Bf5",                                                        // 167
    "1.e4 c6 2.d4 d5 3.exd5 cxd5",                                                     // 168
    "1.e4 c6 2.d4 d5 3.exd5 cxd5 4.c4 Nf6 5.Nc3",                                      // 169
    "1.e4 c6 2.d4 d5 3.Nc3",                                                           // 170
    "1.e4 c6 2.d4 d5 3.Nc3 dxe4 4.Nxe4",                                               // 171
    "1.e4 c6 2.d4 d5 3.Nd2 dxe4 4.Nxe4",                                               // 172
    "1.e4 d5 2.exd5 Nf6",                                                              // 173
    "1.e4 d5 2.exd5 Qxd5",                                                             // 174
    "1.e4 d5 2.exd5 Qxd5 3.Nc3",                                                       // 175
    "1.e4 d5 2.exd5 Qxd5 3.Nc3 Qa5",                                                   // 176
    "1.e4 d6",                                                                         // 177
    "1.e4 d6 2.d4",                                                                    // 178
    "1.e4 d6 2.d4 Nf6",                                                                // 179
    "1.e4 d6 2.d4 Nf6 3.Nc3",                                                          // 180
    "1.e4 d6 2.d4 Nf6 3.Nc3 g6",                                                       // 181
    "1.e4 d6 2.d4 Nf6 3.Nc3 g6 4.f4 Bg7 5.Nf3",                                        // 182
    "1.e4 d6 2.d4 Nf6 3.Nc3 g6 4.Nf3 Bg7",                                             // 183
    "1.e4 e5",                                                                         // 184
    "1.e4 e5 2.f4",                                                                    // 185
    "1.e4 e5 2.Nc3",                                                                   // 186
    "1.e4 e5 2.Nf3",                                                                   // 187
    "1.e4 e5 2.Nf3 Nc6",                                                               // 188
    "1.e4 e5 2.Nf3 Nc6 3.Bb5",                                                         // 189
    "1.e4 e5 2.Nf3 Nc6 3.Bb5 a6",                                                      // 190
    "1.e4 e5 2.Nf3 Nc6 3.Bb5 a6 4.Ba4",                                                // 191
    "1.e4 e5 2.Nf3 Nc6 3.Bb5 a6 4.Ba4 Nf6",                                            // 192
    "1.e4 e5 2.Nf3 Nc6 3.Bb5 a6 4.Ba4 Nf6 5.O-O",                                      // 193
    "1.e4 e5 2.Nf3 Nc6 3.Bb5 a6 4.Ba4 Nf6 5.O-O b5 6.Bb3",                             // 194
    "1.e4 e5 2.Nf3 Nc6 3.Bb5 a6 4.Ba4 Nf6 5.O-O Be7",                                  // 195
    "1.e4 e5 2.Nf3 Nc6 3.Bb5 a6 4.Ba4 Nf6 5.O-O Be7 6.Re1 b5 7.Bb3 d6",                // 196
    "1.e4 e5 2.Nf3 Nc6 3.Bb5 a6 4.Ba4 Nf6 5.O-O Be7 6.Re1 b5 7.Bb3 d6 8.c3 O-O",       // 197
    "1.e4 e5 2.Nf3 Nc6 3.Bb5 a6 4.Ba4 Nf6 5.O-O Be7 6.Re1 b5 7.Bb3 d6 8.c3 O-O 9.h3",  // 198
    "1.e4 e5 2.Nf3 Nc6 3.Bb5 a6 4.Ba4 Nf6 5.O-O Be7 6.Re1 b5 7.Bb3 d6 8.c3 O-O 9.h3 Na5 10.Bc2 c5 "
    "11.d4",                                                              // 199
    "1.e4 e5 2.Nf3 Nc6 3.Bb5 a6 4.Ba4 Nf6 5.O-O Be7 6.Re1 b5 7.Bb3 O-O",  // 200
    "1.e4 e5 2.Nf3 Nc6 3.Bb5 Nf6",                                        // 201
    "1.e4 e5 2.Nf3 Nc6 3.Bc4",                                            // 202
    "1.e4 e5 2.Nf3 Nc6 3.Bc4 Nf6",                                        // 203
    "1.e4 e5 2.Nf3 Nc6 3.d4 exd4",                                        // 204
    "1.e4 e5 2.Nf3 Nc6 3.d4 exd4 4.Nxd4",                                 // 205
    "1.e4 e5 2.Nf3 Nc6 3.Nc3",                                            // 206
    "1.e4 e5 2.Nf3 Nc6 3.Nc3 Nf6",                                        // 207
    "1.e4 e5 2.Nf3 Nf6",                                                  // 208
    "1.e4 e5 2.Nf3 Nf6 3.Nxe5 d6",                                        // 209
    "1.e4 e6",                                                            // 210
    "1.e4 e6 2.d3",                                                       // 211
    "1.e4 e6 2.d4",                                                       // 212
    "1.e4 e6 2.d4 d5",                                                    // 213
    "1.e4 e6 2.d4 d5 3.e5 c5",                                            // 214
    "1.e4 e6 2.d4 d5 3.e5 c5 4.c3",                                       // 215
    "1.e4 e6 2.d4 d5 3.Nc3",                                              // 216
    "1.e4 e6 2.d4 d5 3.Nc3 Bb4",                                          // 217
    "1.e4 e6 2.d4 d5 3.Nc3 Bb4 4.e5",                                     // 218
    "1.e4 e6 2.d4 d5 3.Nc3 Bb4 4.e5 c5",                                  // 219
    "1.e4 e6 2.d4 d5 3.Nc3 Bb4 4.e5 c5 5.a3 Bxc3+ 6.bxc3",                // 220
    "1.e4 e6 2.d4 d5 3.Nc3 Nf6",                                          // 221
    "1.e4 e6 2.d4 d5 3.Nc3 Nf6 4.Bg5",                                    // 222
    "1.e4 e6 2.d4 d5 3.Nd2",                                              // 223
    "1.e4 e6 2.d4 d5 3.Nd2 c5",                                           // 224
    "1.e4 e6 2.d4 d5 3.Nd2 Nf6",                                          // 225
    "1.e4 e6 2.d4 d5 3.Nd2 Nf6 4.e5 Nfd7",                                // 226
    "1.e4 e6 2.d4 d5 3.Nd2 Nf6 4.e5 Nfd7 5.Bd3 c5 6.c3 Nc6 7.Ne2",        // 227
    "1.e4 g6",                                                            // 228
    "1.e4 g6 2.d4",                                                       // 229
    "1.e4 g6 2.d4 Bg7",                                                   // 230
    "1.e4 g6 2.d4 Bg7 3.Nc3",                                             // 231
    "1.e4 g6 2.d4 Bg7 3.Nc3 d6",                                          // 232
    "1.e4 Nf6",                                                           // 233
    "1.e4 Nf6 2.e5 Nd5",                                                  // 234
    "1.e4 Nf6 2.e5 Nd5 3.d4 d6",                                          // 235
    "1.e4 Nf6 2.e5 Nd5 3.d4 d6 4.Nf3",                                    // 236
    "1.f4",                                                               // 237
    "1.g3",                                                               // 238
    "1.Nf3",                                                              // 239
    "1.Nf3 c5",                                                           // 240
    "1.Nf3 c5 2.c4",                                                      // 241
    "1.Nf3 d5",                                                           // 242
    "1.Nf3 d5 2.c4",                                                      // 243
    "1.Nf3 d5 2.d4",                                                      // 244
    "1.Nf3 d5 2.g3",                                                      // 245
    "1.Nf3 g6",                                                           // 246
    "1.Nf3 Nf6",                                                          // 247
    "1.Nf3 Nf6 2.c4",                                                     // 248
    "1.Nf3 Nf6 2.c4 c5",                                                  // 249
    "1.Nf3 Nf6 2.c4 e6",                                                  // 250
    "1.Nf3 Nf6 2.c4 g6",                                                  // 251
    "1.Nf3 Nf6 2.c4 g6 3.Nc3",                                            // 252
    "1.Nf3 Nf6 2.g3",                                                     // 253
    "1.Nf3 Nf6 2.g3 g6",                                                  // 254
};

// Ends the program, since a line of the fixed table that cannot be read leaves nothing to fall
// back on. Both users of the table come here: buildSquares, which runs before main, and
// loadLocked, which calls it with linesMutex held. The number indexes kLineTexts unchecked, so it
// must lie within 0 to storedLineCount.
[[noreturn]] void fatalStoredLine(unsigned number) {
  std::fprintf(stderr, "Fatal error reading stored line %u: %s\n", number, kLineTexts[number]);
  std::exit(1);
}

// ---- the move squares, for the encoder ---------------------------------------

struct LineSquares {
  // The number of entries filled in both arrays. Those past it stay zero from the table's
  // initialisation and do not stand for moves, so a reader has to stop at this count.
  std::uint8_t plies;
  std::uint8_t from[kStoredLineMaxPlies];
  std::uint8_t to[kStoredLineMaxPlies];
};

// The lines grouped by their first two moves (a line of one move by that
// move alone), so that finding a game's line looks at two groups instead of
// every line. Within a group, `order` keeps the lines' numbers ascending.
struct LineGroup {
  std::uint8_t plies;  // 1 or 2: moves that the group's lines share
  // In a group of one move only entry 0 is set; entry 1 keeps its zeros and must not be compared.
  std::uint8_t from[2], to[2];
  // Half-open: begin is the first slot and end is one past the last. While buildSquares runs, end
  // serves first as the group's line count and then as its write cursor.
  std::uint16_t begin, end;  // the group's range in `order`
};

// Everything sits in fixed arrays, so the finished table needs no allocation. The groups array has
// room for the extreme case of one group per line, and groupCount tells how many are in use. Entry
// 0 of lines stays empty, which lets a line number index the array directly.
struct SquaresTable {
  LineSquares lines[storedLineCount + 1];
  LineGroup groups[storedLineCount];
  unsigned groupCount;
  // The line numbers laid out group after group. One byte each is enough because the numbers end
  // at 254.
  std::uint8_t order[storedLineCount];
};

// One SAN word of a line ("e4", "Nxd4", "O-O", "Bxc3+") as a legal move of the
// position: the legal move whose SAN, written without check signs, is the
// word without them.
bool findSanMove(Position& pos, const char* word, std::size_t length, ChessMove& out) {
  // Room for 15 characters and the terminator; the loop below stops in time to keep the last byte
  // free. Only check and mate signs are dropped, so captures, disambiguation and castling dashes
  // remain part of the comparison.
  char want[16];
  std::size_t n = 0;
  for (std::size_t i = 0; i < length && n + 1 < sizeof want; ++i)
    if (word[i] != '+' && word[i] != '#') want[n++] = word[i];
  want[n] = '\0';
  // The destination is read from the last two characters, so anything shorter would index before
  // the start of the buffer.
  if (n < 2) return false;
  // Castling is spelled with the capital letter O, which begins no other SAN move. It names no
  // destination square and therefore needs its own filter below.
  const bool castling = want[0] == 'O';
  std::uint8_t destination = NO_SQUARE;
  if (!castling) {
    // The square is taken from the end of the word, which works for every form in the table: "e4"
    // gives e4, "Bxc3" gives c3, "Nfd7" gives d7. A promotion such as "e8=Q" would be turned down
    // here, as its last two characters are no square; the table has none.
    const char file = want[n - 2], rank = want[n - 1];
    if (file < 'a' || file > 'h' || rank < '1' || rank > '8') return false;
    destination = makeSquare(static_cast<unsigned>(file - 'a'), static_cast<unsigned>(rank - '1'));
  }
  // Matching against the generated legal moves means that a word which is no legal move in this
  // position is reported as not found instead of being recorded.
  MoveList legal;
  pos.GenerateMoves(&legal);
  for (const ChessMove& m : legal) {
    // A cheap filter ahead of the SAN writing: for castling only king moves go on, for the rest
    // only moves that land on the destination. The full comparison still decides.
    if (castling ? pieceType(m.piece) != KING : m.to != destination) continue;
    // WriteSan works on a copy, and the result is taken from the untouched list entry.
    ChessMove candidate = m;
    char san[kSanSize] = {};
    pos.WriteSan(candidate, san, 0);
    if (std::strcmp(san, want) == 0) {
      out = m;
      return true;
    }
  }
  // No legal move bears this name. The output move has not been written, so the caller may use it
  // only after true.
  return false;
}

// Works in two stages. First each line is played through from the starting position, which turns
// its SAN words into from and to squares. Then the lines are sorted by counting into groups with
// the same first two moves. A word that cannot be played ends the program, so a finished table
// holds every line in full.
SquaresTable buildSquares() {
  // The zeros matter: the ply counts, groupCount and each group's end are counted up from here
  // without being set first.
  SquaresTable table{};
  Position pos;
  for (unsigned number = 1; number <= storedLineCount; ++number) {
    // The previous line left its final position on the board, so each line sets up the start
    // again.
    pos.Init();
    pos.SetStandardStart();
    LineSquares& line = table.lines[number];
    const char* p = kLineTexts[number];
    // Takes one word between spaces per round. "1.e4 c5 2.Nf3" yields "1.e4", "c5" and "2.Nf3";
    // the number is cut off up to the last dot, leaving e4, c5 and Nf3, and the line ends with 3
    // plies.
    while (*p != '\0') {
      while (*p == ' ') ++p;
      const char* word = p;
      while (*p != '\0' && *p != ' ') ++p;
      const char* end = p;
      // A move number is written against its move ("1.e4").
      for (const char* q = word; q < end; ++q)
        if (*q == '.') word = q + 1;
      // Nothing is left when the text ended in spaces or the word was a bare move number, so no
      // ply is counted.
      if (word == end) continue;
      ChessMove m;
      if (line.plies >= kStoredLineMaxPlies ||
          !findSanMove(pos, word, static_cast<std::size_t>(end - word), m))
        fatalStoredLine(number);
      line.from[line.plies] = m.from;
      line.to[line.plies] = m.to;
      ++line.plies;
      // Played only after its squares are stored. The next word is looked up among the legal moves
      // of the resulting position, so skipping this would make Black's first reply unreadable.
      pos.PlayMove(m);
    }
  }
  // Group, count, then place the numbers in ascending order.
  unsigned groupOf[storedLineCount + 1] = {};
  // First pass: finds the group of each line, or opens one, and counts the group's members. Groups
  // are therefore numbered in the order in which their first line appears in the table.
  for (unsigned number = 1; number <= storedLineCount; ++number) {
    const LineSquares& line = table.lines[number];
    const std::uint8_t plies = line.plies >= 2 ? 2 : 1;
    unsigned g = 0;
    while (g < table.groupCount) {
      const LineGroup& group = table.groups[g];
      // The move counts must agree before any squares are compared. Without this, a one-move line
      // could be put into a two-move group that begins with the same move.
      bool same = group.plies == plies;
      for (unsigned i = 0; same && i < plies; ++i)
        same = group.from[i] == line.from[i] && group.to[i] == line.to[i];
      if (same) break;
      ++g;
    }
    // The search ran off the end, so these moves are new. The array cannot overflow, as each line
    // opens at most one group.
    if (g == table.groupCount) {
      LineGroup& group = table.groups[table.groupCount++];
      group.plies = plies;
      for (unsigned i = 0; i < plies; ++i) {
        group.from[i] = line.from[i];
        group.to[i] = line.to[i];
      }
    }
    // Kept for the last pass, which then needs no second search.
    groupOf[number] = g;
    // For now end is a plain member count; the next pass turns it into a position.
    ++table.groups[g].end;
  }
  // Second pass: a running sum of the sizes gives each group its start. The first four groups
  // (1.b3, 1.c4, 1.c4 c5, 1.c4 e5) hold 1, 1, 2 and 3 lines, so they begin at 0, 1, 2 and 4.
  std::uint16_t next = 0;
  for (unsigned g = 0; g < table.groupCount; ++g) {
    // The size has to be saved before the next statement overwrites end with the start position.
    const std::uint16_t size = table.groups[g].end;
    table.groups[g].begin = table.groups[g].end = next;
    next = static_cast<std::uint16_t>(next + size);
  }
  // Third pass: each number goes to its group's cursor, which then moves on. Walking the numbers
  // upwards is what keeps them ascending within a group, and each end finishes one past its
  // group's last slot. In the example above the ends become 1, 2, 4 and 7.
  for (unsigned number = 1; number <= storedLineCount; ++number)
    table.order[table.groups[groupOf[number]].end++] = static_cast<std::uint8_t>(number);
  return table;
}

// Built before main and never written again: worker threads read it freely.
const SquaresTable kLineSquares = buildSquares();

// ---- the parsed games -------------------------------------------------------

std::mutex linesMutex;
// storedLineCount + 1 entries, [0] null, once loaded; under linesMutex.
std::vector<std::unique_ptr<Game>> lineGames;

// Parses all lines into games unless that has been done. The caller must already hold linesMutex;
// the function does not lock it itself, because std::mutex cannot be taken twice by one thread.
void loadLocked() {
  // An empty list is the only sign of "not loaded". That is why freeStoredLines merely clears it,
  // and why the next use after that parses the lines again.
  if (!lineGames.empty()) return;
  // The games are gathered in a local list. Should an exception such as a failed allocation cut
  // the loop short, lineGames is still empty and a later call starts afresh, never meeting a
  // half-filled list.
  std::vector<std::unique_ptr<Game>> games(storedLineCount + 1);
  PgnParser parser;
  parser.InitText("");
  char tokens[256];
  for (unsigned number = 1; number <= storedLineCount; ++number) {
    auto game = std::make_unique<Game>();
    // One parser serves all lines and is given a new text each round.
    parser.SetSourceText(kLineTexts[number]);
    // The stored texts carry no game result, so the parser's reports about results are switched
    // off; errorCount is tested below, and one counted error would end the program.
    parser.reportMissingResult = 0;
    parser.reportResultMismatch = 0;
    const ErrorCode e = parser.ParseMoveText(game.get(), tokens, sizeof tokens);
    // A move the parser could not use is logged and dropped; for a line of
    // the table that is as fatal as a parse error.
    if (e != OK || parser.errorCount != 0) fatalStoredLine(number);
    games[number] = std::move(game);
  }
  // The only place where the list is filled, in a single step and with all entries present.
  lineGames = std::move(games);
}

}  // namespace

// Never answers null: 0 and numbers beyond the table give the empty text. The strings are
// constants, so the pointer stays good for the whole run and no lock is needed.
const char* storedLineText(unsigned number) {
  return number >= 1 && number <= storedLineCount ? kLineTexts[number] : "";
}

// Does the parsing ahead of time, so that the first lookup does not have to pay for it. Calling it
// is optional, as the other users of the games load them on demand, and repeating it does nothing.
void loadStoredLines() {
  std::lock_guard<std::mutex> lock(linesMutex);
  loadLocked();
}

// The list keeps ownership: the caller must not delete the game, and the pointer dies with
// freeStoredLines. The lock covers the loading and the lookup, not what the caller does with the
// game afterwards. That matters because matchStoredLines changes the current ply of these same
// objects.
Game* storedLineGame(unsigned number) {
  // Tested before locking, so a number outside the table does not set off the parsing.
  if (number < 1 || number > storedLineCount) return nullptr;
  std::lock_guard<std::mutex> lock(linesMutex);
  loadLocked();
  return lineGames[number].get();
}

// Looks for the position in every stored line. For line i, results[i] is the ply of the hit plus
// 1, 0 when there is no hit or no move comes with it, and -1 when the search gave up. The caller
// provides storedLineCount + 2 results and storedLineCount + 1 moves; moves[0] is left unwritten.
void matchStoredLines(int* results, ChessMove* moves, const Position& pos) {
  // Held through the whole loop, since the search steps through the shared games and two threads
  // would disturb each other's current ply.
  std::lock_guard<std::mutex> lock(linesMutex);
  loadLocked();
  // The slots on either side of the lines, 0 and 255 for 254 lines, belong to no line and are
  // cleared so that they read as "no hit".
  results[0] = 0;
  results[storedLineCount + 1] = 0;
  for (unsigned number = storedLineCount; number >= 1; --number) {
    Game* game = lineGames[number].get();
    // Each game is kept between calls and may stand where an earlier search left it, so it is
    // rewound first.
    game->GoToPly(0);
    ChessMove move;
    std::uint8_t gaveUp = 0;
    int result = 0;
    if (game->FindPosition(pos, nullptr, &move, FINDPOS_Exact, &gaveUp)) {
      // Adding 1 keeps a hit at ply 0, the starting position, apart from the 0 that means none. A
      // hit that comes without a move leaves the result at 0.
      if (move.from != NO_SQUARE) result = game->currentPly + 1;
    } else if (gaveUp) {
      // Kept distinct from 0: the search stopped without an answer, so the position may or may not
      // occur in this line.
      result = -1;
    }
    // Without a usable hit the move is overwritten with an empty one, so the caller never sees
    // what the search may have left in it. This covers the hit without a move as well as 0 and -1
    // from a failed search.
    if (result <= 0) {
      move = ChessMove{};
      move.from = move.to = move.captureSquare = move.savedEpSquare = NO_SQUARE;
      move.piece = move.captured = move.promotion = EMPTY;
    }
    results[number] = result;
    moves[number] = move;
  }
}

// Deletes the games, which invalidates every pointer that storedLineGame has given out. The
// squares table is separate, so storedLineOfGame and storedLineSquares go on working, and the
// games are parsed again when next asked for.
void freeStoredLines() {
  std::lock_guard<std::mutex> lock(linesMutex);
  lineGames.clear();
}

unsigned storedLineOfGame(const Game& game) {
  // The comparison looks at squares alone. That identifies the moves only if both sides begin from
  // the standard position, where equal squares lead to equal positions.
  if (game.nonStandardStart) return 0;
  std::uint8_t from[kStoredLineMaxPlies], to[kStoredLineMaxPlies];
  unsigned plies = 0;
  // Collects the opening moves, starting from the node after the first. It stops at the first node
  // that is no move, or once there are as many plies as the longest line may have. Entries from
  // plies onwards stay uninitialised, so the tests below must never read them.
  for (const MoveNode* n = game.firstNode != nullptr ? game.firstNode->next : nullptr;
       n != nullptr && n->IsMove() && plies < kStoredLineMaxPlies; n = n->next) {
    from[plies] = n->move.from;
    to[plies] = n->move.to;
    ++plies;
  }
  unsigned best = 0, bestPlies = 0;
  // At most two groups can pass: the one holding the game's first move alone and the one holding
  // its first two moves.
  for (unsigned g = 0; g < kLineSquares.groupCount; ++g) {
    const LineGroup& group = kLineSquares.groups[g];
    // The game is shorter than the group's moves; comparing would read squares that were never
    // filled. A game without moves is turned away here by every group and ends with 0.
    if (group.plies > plies) continue;
    bool shared = true;
    for (unsigned i = 0; i < group.plies && shared; ++i)
      shared = group.from[i] == from[i] && group.to[i] == to[i];
    if (!shared) continue;
    for (unsigned k = group.begin; k < group.end; ++k) {
      const unsigned number = kLineSquares.order[k];
      const LineSquares& line = kLineSquares.lines[number];
      // Lines longer than the game cannot be its beginning, and lines shorter than the best so far
      // cannot improve on it. The first test also keeps the comparison below within the filled
      // squares.
      if (line.plies > plies || line.plies < bestPlies) continue;
      // At equal length the lower number is preferred. This cannot hide the first match: while
      // best is 0, bestPlies is 0 too, and every line has at least one ply.
      if (line.plies == bestPlies && number > best) continue;
      bool prefix = true;
      // The group's own moves have been compared already, so the check resumes after them. For a
      // line no longer than those moves the loop does not run and the line fits at once.
      for (unsigned i = group.plies; i < line.plies && prefix; ++i)
        prefix = line.from[i] == from[i] && line.to[i] == to[i];
      if (prefix) {
        best = number;
        bestPlies = line.plies;
      }
    }
  }
  // Still 0 when no line fits, as for a game that opens 1.a3.
  return best;
}

// Hands out a line's squares without copying and returns how many plies are valid. The arrays
// belong to the constant table, so the pointers last for the whole run and may be read from
// several threads.
unsigned storedLineSquares(unsigned number, const std::uint8_t** from, const std::uint8_t** to) {
  // With a number outside the table the two output pointers are left as they were, so the caller
  // has to look at the returned 0 before using them.
  if (number < 1 || number > storedLineCount) return 0;
  const LineSquares& line = kLineSquares.lines[number];
  // Either output may be null when the caller wants only the other one or just the length.
  if (from != nullptr) *from = line.from;
  if (to != nullptr) *to = line.to;
  return line.plies;
}
