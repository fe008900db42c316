// How a program text made of pieces tells compile logs where each line came from. Plain
// constants, no GL: program assembly and the compile report share them.
#pragma once

#include <cstddef>

namespace ffglex {

// Piece N (N >= 1) of an assembled text starts with the marker
// "#line <N * kPieceLineBase + 1> N" on a line of its own: its first line is then line
// N * kPieceLineBase + 1 of source string N. Compilers that keep the source-string number
// report it; Mesa reports most messages under source 0, but the line number still says the
// piece. Text ahead of the first marker is piece 0 and keeps its plain line numbers.
inline constexpr std::size_t kPieceLineBase = 100000;

}  // namespace ffglex
