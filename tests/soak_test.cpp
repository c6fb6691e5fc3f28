// Sixty songs back to back in one process, the bot playing, the real settings
// file taking the bests: nothing a song makes outlives it. The sanitizers'
// build runs it too, and reports any leak when the process ends. Going back to
// the list between songs brings an advert up each time, so the adverts made
// and destroyed are counted with the rest.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
#define TB_SANITIZED_HEAP 1
#endif
#endif

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/common/autoplay.h"
#include "apps/common/headless_services.h"
#include "backends/sqlite/sqlite_memory.h"
#include "flow/sarkilar.h"
#include "platform/engine.h"
#include "platform/ui.h"
#include "scene/names.h"
#include "scene/sahne.h"
#include "tests/game_fixture.h"

namespace fs = std::filesystem;

namespace {

// The process's resident memory, in bytes.
long long residentBytes() {
    long long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lld %lld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// The bytes the heap has handed out and not had back: the sanitizers' own
// heap when they run, glibc's otherwise.
long long heapBytes() {
#if defined(TB_SANITIZED_HEAP)
    return (long long)__sanitizer_get_current_allocated_bytes();
#else
    return (long long)mallinfo2().uordblks;
#endif
}

struct Soak {
    fs::path dir;
    tb::HeadlessServices set;
    tb::Engine engine;
    tb::FixedClock clock{60};
    tb::Autoplay bot{1};

    static fs::path freshDir() {
        std::string pattern = (fs::temp_directory_path() / "tembrilo-soak-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
        return pattern;
    }
    // No history in the stand-ins: like the runner, this run is a long one.
    Soak() : dir(freshDir()), set({.dataDir = (dir / "data").string(), .history = false}), engine(set.services(), 1) {
        sahneyiKaydet(engine);
        engine.loadSceneNow(oyunSahnesi);
        clock.run(engine, 1);
    }
    ~Soak() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    tb::GameObject* shown(std::string_view name) {
        for (tb::GameObject* g : engine.objects())
            if (g->name == name && !g->isTemplate() && !g->isClone() && g->activeInHierarchy()) return g;
        return nullptr;
    }
    bool click(std::string_view name) {
        tb::GameObject* g = shown(name);
        if (!g) return false;
        g->get<tb::Button>()->click();
        return true;
    }
    void frame() {
        set.device.setAttitude(bot.step(engine, clock.frameTime()));
        engine.frame(clock.frameTime());
    }
};

struct Counts {
    size_t objects, routines, adverts;
    friend bool operator==(const Counts&, const Counts&) = default;
};

}  // namespace

TEST(Soak, SixtySongsBackToBackLeaveNothingBehind) {
    freshProcess();
    Soak s;
    ASSERT_TRUE(s.click(adlar::kalibretamam));
    ASSERT_TRUE(s.click(adlar::play));
    std::vector<Counts> after;
    long long afterTenth = 0, afterLast = 0, heapTenth = 0, heapLast = 0;
    tb::sqlitememory::Counts sqliteTenth;
    constexpr int kSongs = 60;
    for (int n = 0; n < kSongs; ++n) {
        const ŞarkıSatırı& song = şarkılar[size_t(n) % şarkılar.size()];
        SCOPED_TRACE("song " + std::to_string(n + 1) + ", " + std::string(song.anahtar));
        ASSERT_TRUE(s.click(adlar::şarkıKontrolü(song)));
        int64_t frames = 0;
        const int64_t limit = int64_t(song.bitiş + 10) * 60;
        while (!s.shown(adlar::bitişpanel) && frames++ < limit) s.frame();
        ASSERT_TRUE(s.shown(adlar::bitişpanel)) << "the song never ended";
        // Long enough for the last blocks placed to finish their flight.
        for (int i = 0; i < 6 * 60; ++i) s.frame();
        after.push_back({s.engine.objects().size(), s.engine.routineCount(), s.set.adverts.count()});
        if (n == 9) afterTenth = residentBytes(), heapTenth = heapBytes(), sqliteTenth = tb::sqlitememory::counts();
        if (n == kSongs - 1) afterLast = residentBytes(), heapLast = heapBytes();
        ASSERT_TRUE(s.click(adlar::backtolist));
        s.frame();
    }
    // The first advert is made on the first way back to the list; each way
    // back after that destroys the last one before making the next.
    EXPECT_EQ(after[0].adverts, 0u);
    after[0].adverts = 1;
    for (size_t i = 1; i < after.size(); ++i)
        EXPECT_EQ(after[i], after[0]) << "after song " << i + 1 << ": " << after[i].objects << " objects, "
                                      << after[i].routines << " routines, " << after[i].adverts
                                      << " adverts; after the first: " << after[0].objects << ", "
                                      << after[0].routines << ", " << after[0].adverts;
    EXPECT_LT(std::llabs(afterLast - afterTenth), 1ll << 20)
        << "resident after song 10: " << afterTenth << " bytes, after song 60: " << afterLast;
    // SQLite's memory came from its pool, which met every request after the
    // tenth song from blocks given back.
    const tb::sqlitememory::Counts sqliteLast = tb::sqlitememory::counts();
    EXPECT_TRUE(tb::sqlitememory::installed());
    EXPECT_GT(sqliteLast.requests, sqliteTenth.requests);
    EXPECT_EQ(sqliteLast.heap, sqliteTenth.heap);
    EXPECT_LE(sqliteLast.peak, sqliteLast.region);
    // Play touches the heap only between songs, and gives back what it took.
    EXPECT_LT(heapLast - heapTenth, 16 << 10) << "heap in use after song 10: " << heapTenth
                                                << " bytes, after song 60: " << heapLast;
}
