// The bot plays every song through the runner, as a script would drive it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/tembrilo-sim/sim.h"
#include "scene/names.h"
#include "tests/game_fixture.h"
#include "tests/stored_best.h"

namespace fs = std::filesystem;

namespace {

struct Song {
    const char* control;
    const char* key;
    int seconds;  // to the end panel, with room to spare
};
const std::vector<Song> kSongs = [] {
    std::vector<Song> songs;
    for (const ŞarkıSatırı& ş : şarkılar)
        songs.push_back({adlar::şarkıKontrolü(ş).data(), ş.anahtar.data(), int(ş.bitiş) + 4});
    return songs;
}();

struct Autoplay : ::testing::TestWithParam<Song> {};

TEST_P(Autoplay, PlaysTheSongWellWithFiveSeeds) {
    const Song& song = GetParam();
    int placedAll = 0, cutAll = 0, minesAll = 0;
    {
        for (uint64_t seed = 1; seed <= 5; ++seed) {
            SCOPED_TRACE(std::string(song.key) + " seed " + std::to_string(seed));
            freshProcess();
            std::string pattern = (fs::temp_directory_path() / "tembrilo-bot-XXXXXX").string();
            ASSERT_TRUE(mkdtemp(pattern.data()));
            fs::path dir = pattern;
            int64_t best = 0;
            {
                Recorder rec;
                tb::SimOptions o;
                o.seed = seed;
                o.dataDir = dir.string();
                std::FILE* null = std::fopen("/dev/null", "w");
                {
                    tb::SimRunner r(o, null, stderr);
                    for (const std::string& line : std::vector<std::string>{
                             "click kalibretamam", "click play", "autoplay on",
                             std::string("click ") + song.control, "run " + std::to_string(song.seconds)})
                        ASSERT_EQ(r.command(line), "") << line;
                }
                std::fclose(null);
                int placed = 0, cut = 0, mines = 0;
                double points = 0, skor = 0, atEnd = -1;
                for (auto& e : rec.events) {
                    if (e.type == "end") atEnd = skor;
                    if (e.type == "spawn") placed += e.str.at("placed") == "block";
                    if (e.type != "hit") continue;
                    cut += e.str.at("tag") == etiketler::red && e["scored"] != 0;
                    mines += e.str.at("tag") == etiketler::mayın;
                    points += e["points"];
                    skor = e["skor"];
                    best = std::max(best, int64_t(skor));
                }
                auto ends = rec.of("end");
                ASSERT_EQ(ends.size(), 1u) << "the song reaches the end panel";
                EXPECT_GE(cut, placed * 9 / 10) << cut << " of " << placed;
                EXPECT_EQ(mines, 0) << "the bot keeps the blade off every mine";
                EXPECT_EQ(points, skor) << "the score is the sum of the traced points";
                EXPECT_EQ(ends[0]["skor"], atEnd) << "the end panel shows the score of its moment";
                placedAll += placed, cutAll += cut, minesAll += mines;
            }
            EXPECT_EQ(storedBest(dir / "settings.sqlite3", song.key), best);
            fs::remove_all(dir);
        }
    }
    std::printf("%s: the bot cut %d of %d blocks (%.1f%%) and hit %d mines\n", song.key, cutAll, placedAll,
                100.0 * cutAll / placedAll, minesAll);
}

INSTANTIATE_TEST_SUITE_P(Songs, Autoplay, ::testing::ValuesIn(kSongs),
                         [](const auto& info) { return std::string(info.param.key); });

}  // namespace
