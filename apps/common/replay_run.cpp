/*
 * Turns a played session into a list of frames and plays such a list again to compare where it
 * ends up. ReplayRecorder notes the starting state at a song's click, then appends one frame per
 * frameDone(), carrying the control clicked just before it. ReplayPlayer rebuilds that state in
 * start() and feeds the frames back through step() in the same order. Both sides read their
 * outcome through runResult(), so a claim and its re-play are measured alike. verifyReplayFile()
 * and stepByWall() drive the player, one at full speed and the other at the wall's pace.
 */
#include "apps/common/replay_run.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "apps/common/json.h"
#include "apps/common/memory_services.h"
#include "flow/sarkilar.h"
#include "platform/application.h"
#include "platform/audio.h"
#include "platform/device.h"
#include "platform/engine.h"
#include "platform/format.h"
#include "platform/online_board.h"
#include "platform/render.h"
#include "platform/settings.h"
#include "platform/trace.h"
#include "platform/ui.h"
#include "saber/isinkilici.h"
#include "scene/names.h"
#include "scene/sahne.h"

namespace tb {

namespace {

Quat attitudeNow(Engine& e) { return e.services().get<Device>()->gyroscope().attitude(); }

// The song whose control this is, or null.
const ŞarkıSatırı* songOf(std::string_view control) {
    for (const ŞarkıSatırı& ş : şarkılar)
        if (adlar::şarkıKontrolü(ş) == control) return &ş;
    return nullptr;
}

// Clicks a shown control as the runner does; false when there is none shown.
bool click(Engine& e, std::string_view name) {
    GameObject* g = e.findAny(name);
    Button* b = g ? g->get<Button>() : nullptr;
    if (!b || !g->activeInHierarchy()) return false;
    b->click();
    return true;
}

// The menus' frames of the re-play: their length decides nothing of the song.
constexpr float kMenuStep = 1.0f / 60;

// The score at every frame, as a line where it changes, and a digest of every
// frame's score and the pose of every shown object (FNV-1a over their bits):
// two re-plays with the same digest went the same way frame by frame.
class FrameDigest {
public:
    explicit FrameDigest(std::FILE* out) : out_(out) {}
    void operator()(Engine& engine, uint32_t frame) {
        // The first frame is written even at score 0, which score_ already holds and so would not
        // count as a change.
        if (ışınkılıcı::skor != score_ || frame == 1) {
            score_ = ışınkılıcı::skor;
            std::string line;
            JsonWriter(line)
                .beginObject()
                .field("type", "frame")
                .field("frame", frame)
                .field("score", score_)
                .endObject();
            std::fprintf(out_, "%s\n", line.c_str());
        }
        add(uint32_t(score_));
        engine.objects(objects_);
        for (const GameObject* g : objects_) {
            if (!g->activeInHierarchy()) continue;
            Vec3 p;
            Quat q;
            g->worldPose(p, q);
            for (float f : {p.x, p.y, p.z, q.x, q.y, q.z, q.w}) {
                uint32_t bits;
                // The exact bits are hashed, so the smallest difference in a pose changes the
                // digest, even 0 against -0.
                std::memcpy(&bits, &f, sizeof bits);
                add(bits);
            }
        }
    }
    std::string hex() const {
        char buf[17];
        std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(hash_));
        return buf;
    }

private:
    void add(uint32_t v) {
        // Bytes go in from the lowest up by shifting, so the digest does not depend on the
        // machine's byte order.
        for (int i = 0; i < 4; ++i) hash_ = (hash_ ^ ((v >> (8 * i)) & 0xff)) * 0x100000001b3ull;
    }
    std::FILE* out_;
    int32_t score_ = 0;
    uint64_t hash_ = 0xcbf29ce484222325ull;
    std::vector<GameObject*> objects_;
};

// The control a replay keeps for a control's name: kNoControl for one that
// leaves the session (the main menu reloads the scene).
uint8_t controlOf(std::string_view control) {
    if (control == adlar::durdur) return kPause;
    if (control == adlar::resume) return kResume;
    if (control == adlar::yeniden) return kRestart;
    if (control == adlar::backtolist) return kBackToList;
    // A song is kept as its place in şarkılar: the third is kFirstSong + 2, and step() subtracts
    // kFirstSong to find it again. Reordering the table changes what recorded controls mean.
    for (size_t i = 0; i < şarkılar.size(); ++i)
        if (adlar::şarkıKontrolü(şarkılar[i]) == control) return uint8_t(kFirstSong + i);
    return kNoControl;
}

// Relies on the controls that are not songs, kNoControl among them, having values below
// kFirstSong.
bool startsRun(uint8_t control) { return control == kRestart || control >= kFirstSong; }
bool pausesOrResumes(uint8_t control) { return control == kPause || control == kResume; }

}  // namespace

// Ends any recording but leaves replay_ and endFrames_ alone, so a run that already ended can
// still be had from replay().
void ReplayRecorder::sceneLoaded(Engine& engine) {
    loadAttitude_ = attitudeNow(engine);
    songsSinceLoad_ = 0;
    recording_ = false;
}

// The allowance adds up over the session: a song and one restart of it may take twice that song's
// mostReplayFrames().
void ReplayRecorder::startRun(const ŞarkıSatırı& song) {
    song_ = &song;
    ++runs_;
    endShown_ = false;
    allowed_ += mostReplayFrames(song);
    // At the click, not in a frame of the run.
    replay_.frames.reserve(replay_.frames.size() + mostReplayFrames(song));
}

// Must run before the control's handlers, since the random state and attitude saved here are those
// the song starts from. A click that cannot be represented stops the recording for good until the
// next sceneLoaded(), but runs that already ended stay available.
void ReplayRecorder::clicking(Engine& engine, std::string_view control) {
    if (recording_) {
        uint8_t c = controlOf(control);
        // Two clicks in one gap are kept only when both pause or resume.
        bool twoInAGap = controls_ != kNoControl && !(pausesOrResumes(c) && pausesOrResumes(controls_));
        if (c == kNoControl || twoInAGap || (startsRun(c) && runs_ == kMostReplayRuns)) {
            recording_ = false;
            return;
        }
        if (startsRun(c)) startRun(c == kRestart ? *song_ : şarkılar[c - kFirstSong]);
        // Overwrites an earlier click in the same gap: after pause and then resume, the next frame
        // carries only resume.
        controls_ = c;
        return;
    }
    const ŞarkıSatırı* song = songOf(control);
    // Counts song clicks only, as the test for null comes first. The count is past zero once a
    // recording has begun, so a stopped one cannot begin again in the same scene.
    if (!song || songsSinceLoad_++ > 0) return;
    // Cleared, not replaced: the frames keep the room reserved for them.
    replay_.frames.clear();
    replay_.score = replay_.highest = 0;
    replay_.end = RunEnd::finished;
    replay_.gameVersion = engine.services().get<Application>()->version();
    replay_.song = replay_.firstSong = song->anahtar;
    replay_.seed = engine.random().state();
    replay_.loadAttitude = loadAttitude_;
    replay_.lastAttitude = attitudeNow(engine);
    // These counters are cleared before startRun(), which adds the first run to them.
    controls_ = kNoControl;
    runs_ = 0;
    allowed_ = 0;
    endFrames_ = 0;
    startRun(*song);
    recording_ = true;
}

bool ReplayRecorder::frameDone(Engine& engine, float dt) {
    if (!recording_) return false;
    // Added before the end panel is looked for, so the frame that shows the panel counts as part
    // of the run.
    replay_.frames.push_back({.dt = dt, .attitude = attitudeNow(engine), .controls = controls_});
    controls_ = kNoControl;
    if (!endShown_ && endPanel_.shown(engine)) {
        endShown_ = true;
        RunResult r = runResult(engine, endPanel_, uint32_t(replay_.frames.size()));
        // The song of the run that just ended, which may differ from firstSong when the player
        // went back to the list and chose another.
        replay_.song = song_->anahtar;
        replay_.score = r.score;
        replay_.highest = r.highest;
        replay_.end = r.end;
        endFrames_ = replay_.frames.size();
        return true;
    }
    if (replay_.frames.size() >= allowed_) recording_ = false;
    return false;
}

Replay ReplayRecorder::replay() const {
    // Taken in the frame a run ends, when nothing follows its end yet.
    Replay r = replay_;
    // Drops what was recorded after the last end panel: if it showed at frame 900 and 950 are
    // held, the copy has 900. With no run ended the copy has no frames.
    r.frames.resize(endFrames_);
    return r;
}

RunResult runResult(Engine& engine, NamedObject& endPanel, uint32_t frames) {
    RunResult r{.score = ışınkılıcı::skor, .highest = runPeak(engine), .frames = frames};
    if (endPanel.shown(engine)) {
        r.end = RunEnd::finished;
        // The score the song ended with: blocks cut since may have raised it.
        GameObject* text3 = engine.findAny(adlar::text3);
        Label* l = text3 ? text3->get<Label>() : nullptr;
        if (!l || !parseInt(l->text, r.score)) r.score = 0;
    }
    return r;
}

ReplayPlayer::ReplayPlayer() = default;

ReplayPlayer::~ReplayPlayer() {
    // The engine before the services it was given.
    engine_.reset();
}

std::string ReplayPlayer::start(Replay replay, const ReplayShow& show) {
    engine_.reset();
    // Over until everything below succeeds, so after a failed start step() plays nothing.
    over_ = true;
    played_ = 0;
    replay_ = std::move(replay);
    // The session begins with firstSong; `song` names the run the claims are of and may be a later
    // one.
    const ŞarkıSatırı* song = şarkıBul(replay_.firstSong);
    if (!song) return "the replay names no song of this game";
    freshProcess();
    set_ = std::make_unique<MemoryServices>();
    if (replay_.gameVersion != set_->app.version())
        return "recorded by version " + replay_.gameVersion + " of the game, this is " +
               std::string(set_->app.version());
    Services services = set_->services();
    if (show.renderer) services.provide<Renderer>(show.renderer);
    if (show.particles) services.provide<ParticleBackend>(show.particles);
    if (show.audio) services.provide<AudioBackend>(show.audio);
    engine_ = std::make_unique<Engine>(services, 1);
    if (show.made) show.made(*engine_);
    Engine& engine = *engine_;
    // Set before the scene loads, as the recorder took this attitude at the load; the one at the
    // click follows after the menus.
    set_->device.headlessGyro().set(replay_.loadAttitude);
    sahneyiKaydet(engine);
    engine.loadSceneNow(oyunSahnesi);
    engine.frame(kMenuStep);
    click(engine, adlar::kalibretamam);  // shown on a first start only
    click(engine, adlar::play);
    set_->device.headlessGyro().set(replay_.lastAttitude);
    engine.frame(kMenuStep);
    // Restored last before the song's click, so numbers drawn during the load and the menus'
    // frames do not shift the stream.
    engine.random().restore(replay_.seed);
    if (!click(engine, adlar::şarkıKontrolü(*song))) return "the song's control is not shown";
    // The last start wins: with restarts at frames 300 and 700, runFrom_ is 700. It stays 0 when
    // the session has a single run.
    runFrom_ = 0;
    for (uint32_t i = 0; i < replay_.frames.size(); ++i)
        if (startsRun(replay_.frames[i].controls)) runFrom_ = i;
    over_ = replay_.frames.empty();
    return {};
}

void ReplayPlayer::skipToRun() {
    // Through the frame that starts the run, so that the first one shown is of it.
    if (runFrom_ == 0) return;
    // With runFrom_ at 700 this plays frames 0 to 700 and leaves played_ at 701.
    while (played_ <= runFrom_ && step()) {
    }
}

// The click comes before the attitude and the frame, because the recorder stores a click with the
// frame that follows it.
bool ReplayPlayer::step() {
    if (over_) return false;
    const ReplayFrame& f = replay_.frames[played_];
    // A control not shown is not clicked, as in the game: a run fed one plays on without it.
    if (f.controls == kPause) click(*engine_, adlar::durdur);
    if (f.controls == kResume) click(*engine_, adlar::resume);
    if (f.controls == kRestart) click(*engine_, adlar::yeniden);
    if (f.controls == kBackToList) click(*engine_, adlar::backtolist);
    if (f.controls >= kFirstSong) click(*engine_, adlar::şarkıKontrolü(şarkılar[f.controls - kFirstSong]));
    set_->device.setAttitude(f.attitude);
    engine_->frame(f.dt);
    ++played_;
    // End panels of earlier runs do not stop the re-play, since played_ must first pass runFrom_.
    // The frame that starts the last run already counts, as played_ was raised just above.
    over_ = played_ == replay_.frames.size() || (played_ > runFrom_ && endPanel_.shown(*engine_));
    return true;
}

float ReplayPlayer::nextStep() const { return over_ ? 0.0f : replay_.frames[played_].dt; }

RunResult ReplayPlayer::result() {
    if (!engine_) return {};
    return runResult(*engine_, endPanel_, played_);
}

std::string replayRun(const Replay& replay, RunResult& reached, const FrameWatch& watch) {
    ReplayPlayer player;
    // On failure `reached` is left as the caller had it.
    if (std::string why = player.start(replay); !why.empty()) return why;
    while (player.step()) {
        if (watch) watch(*player.engine(), player.played());
    }
    reached = player.result();
    return {};
}

std::optional<Replay> takeWatchedRun(OnlineBoard& online, std::FILE* err, const char* program) {
    std::optional<std::string> bytes = online.takeRun();
    // Nothing come yet and bytes that do not read both return nullopt; only the second is
    // reported.
    if (!bytes) return std::nullopt;
    Replay replay;
    std::string why =
        decodeReplay(std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()), replay);
    if (why.empty()) return replay;
    std::fprintf(err, "%s: the board's run is no replay this game can show: %s\n", program, why.c_str());
    online.runUnreadable("the run does not read (" + why + ")");
    return std::nullopt;
}

bool stepByWall(ReplayPlayer& player, double& owed, float wallDt) {
    bool stepped = false;
    // With 0.010 s owed and 0.016 s passed, frames of 0.0125 s play twice and 0.001 s stays owed.
    // The cap keeps a long stall from being caught up in one burst.
    owed = std::min(owed + double(wallDt), double(Time::maxFrame));
    // over() has to be asked too: nextStep() is 0 once over, and the loop would then never end.
    while (!player.over() && owed >= double(player.nextStep())) {
        owed -= double(player.nextStep());
        // step() stands first so that it runs each time; the other way round, `stepped` would
        // short-circuit it after the first frame.
        stepped = player.step() || stepped;
    }
    return stepped;
}

void traceReplayEnd(ReplayPlayer& player) {
    RunResult r = player.result();
    trace("replay", {{"event", "end"},
                     {"song", player.replay().song},
                     {"score", r.score},
                     {"highest", r.highest},
                     {"end", runEndName(r.end)},
                     {"frames", int64_t(r.frames)}});
}

// The frame count is compared as well: if the panel shows at frame 880 of a replay holding 900,
// the answer is false even with equal scores.
bool asClaimed(const Replay& replay, const RunResult& reached) {
    return reached == RunResult{.score = replay.score,
                                .highest = replay.highest,
                                .end = replay.end,
                                .frames = uint32_t(replay.frames.size())};
}

int verifyReplayFile(const std::string& path, std::FILE* out, std::FILE* err, const char* program,
                     bool frames) {
    Replay replay;
    RunResult got;
    std::string why;
    FrameDigest digest(out);
    if (!readReplayFile(path, replay, why) ||
        !(why = replayRun(replay, got, frames ? FrameWatch(std::ref(digest)) : FrameWatch())).empty()) {
        std::fprintf(err, "%s: %s\n", program, why.c_str());
        return 2;
    }
    bool same = asClaimed(replay, got);
    std::string line;
    JsonWriter json(line);
    json.beginObject().field("type", "verify").field("song", replay.song);
    json.field("score", got.score).field("highest", got.highest).field("end", runEndName(got.end));
    json.field("frames", got.frames).key("claimed").beginObject();
    json.field("score", replay.score).field("highest", replay.highest).field("end", runEndName(replay.end));
    json.field("frames", uint32_t(replay.frames.size())).endObject();
    json.field("asClaimed", same);
    if (frames) json.field("digest", digest.hex());
    json.endObject();
    std::fprintf(out, "%s\n", line.c_str());
    return same ? 0 : 1;
}

}  // namespace tb
