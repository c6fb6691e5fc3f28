// The composer: the six songs, the three effect sounds and the menus' piece as scores.
//
// Each song is written around its choreography (content/timing.h): its tempo
// map puts a grid step exactly on every instant a block reaches the blade,
// a drum hits there and a chord change lands on it where it falls near a bar
// line; its sections follow the choreography's segments, busier where the
// waits are short, after a one-bar opening that fills the intro wait.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "content/score.h"

namespace content {

// Lengths of the effect sounds, as the scene's clips give them.
inline constexpr double kCutSoundLength = 0.25;
inline constexpr double kMineSoundLength = 0.6;
inline constexpr double kKnockSoundLength = 0.3;

// A song by its key; throws std::invalid_argument for a key that names none.
Score composeSong(std::string_view key);
// The scoring cut: short, bright, above the music.
Score composeCutSound();
// The mine: short, low and dull, like a blast.
Score composeMineSound();
// A block's dark side met first: a dull knock.
Score composeKnockSound();
// The menus' piece: calm, a loop whose end leads back into its start.
Score composeMenuPiece();

struct Piece {
    std::string file;  // base name of its files: the song key, or kesmeses / mayinses / tokses / menu
    Score score;
};
// The six songs in song-table order, then the cut, the mine, the knock and the menus' piece.
std::vector<Piece> soundtrack();

}  // namespace content
