// What the game shows of the online board: the end panel's world rank, the
// song list's world bests, the LEADERBOARD panel and the player's name in the
// options. Each reads the OnlineBoard the engine provides (and asks it for
// pages); with none they say the board is not in reach. None of them changes
// what the game plays, stores or submits.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/object.h"
#include "platform/ui.h"

namespace tb {
class OnlineBoard;
struct BoardPage;
}  // namespace tb

// The OnlineBoard the engine provides, or null.
tb::OnlineBoard* onlineBoard();

// "#12 of 3456", appended.
void appendRank(std::string& out, int64_t rank, int64_t total);
// A name from the board as a row shows it: at most kShownName characters, "…" after a longer one.
void appendShownName(std::string& out, std::string_view name);
inline constexpr size_t kShownName = 16;

// The end panel's world rank for the song just played: its standing once the
// board has answered, else where its page puts the player.
struct EndRank : tb::Component {
    tb::Ref<tb::Label> label;
    void onEnable() override;
    void update() override;

private:
    std::string text_;
};

// The song list's world best of each song, beside the player's own best and
// rank, and a line when the board cannot be reached. Each song's page is asked
// for when the list opens, and shown as it comes.
struct SongWorld : tb::Component {
    std::array<tb::Ref<tb::Label>, 6> labels;  // in handler order
    tb::Ref<tb::Label> status;
    void onEnable() override;
    void update() override;

private:
    std::string text_;
};

// The LEADERBOARD panel: a picker of the seven boards (the six songs, then
// HighScore), the top ten and the five around the player, the player's rows
// in gold, and a line for loading, an empty board or why it cannot load. A
// row whose score the board verified has WATCH, which fetches that run's
// replay; the app plays it once it has come (OnlineBoard::takeRun).
struct BoardPanel : tb::Component {
    static constexpr size_t kBoards = 7, kTop = 10, kAround = 5;
    struct Row {
        tb::Ref<tb::Label> place, score;  // "12.  NAME" on the left, the score on the right
        tb::Ref<tb::Button> watch;
    };
    tb::ObjRef panel;
    std::array<tb::Ref<tb::Button>, kBoards> pickers;
    std::array<Row, kTop> top;
    std::array<Row, kAround> around;
    tb::Ref<tb::Label> status;
    size_t chosen = kBoards - 1;  // HighScore first

    static std::string_view board(size_t i);
    void open();
    void close();
    void pick(size_t i);
    // WATCH on row `k` of the top ten, or of the rows around the player.
    void watch(bool inTop, size_t k);
    void update() override;

private:
    void show();
    std::string text_;
};

// The options' name field: a click takes the keyboard (the platform's
// TextInput), Enter or leaving the field keeps the name through the board's
// own check, and the line under it says why a name was refused.
struct NameField : tb::Component {
    tb::Ref<tb::TextField> field;
    tb::Ref<tb::Label> why;
    // The panel opens: the name as kept.
    void show();
    // The field's control.
    void edit();
    void update() override;
    // The panel closing leaves the field.
    void onDisable() override;

private:
    void save();
    bool editing_ = false;
};
