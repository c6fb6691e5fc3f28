// Deterministic stand-ins for the platform services, for tests and the
// scenario runner. Nothing here reads a clock, a device or a file.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/audio.h"
#include "platform/device.h"
#include "platform/http.h"
#include "platform/leaderboard.h"
#include "platform/online_board.h"
#include "platform/render.h"
#include "platform/service.h"

namespace tb {

class HeadlessGyroscope final : public Gyroscope {
public:
    void setEnabled(bool on) override { enabled_ = on; }
    bool enabled() const override { return enabled_; }
    Quat attitude() const override { return attitude_; }
    void set(Quat q) { attitude_ = q; }

private:
    bool enabled_ = false;
    Quat attitude_ = Quat::identity();
};

// Keys and attitudes given between frames take effect in the next frame's input phase.
class HeadlessDevice : public Device {
public:
    explicit HeadlessDevice(bool gyroscope = true) : hasGyro_(gyroscope) {}
    bool hasGyroscope() const override { return hasGyro_; }
    Gyroscope& gyroscope() override { return gyro_; }
    void keepScreenOn(bool on) override { screenOn_ = on; }
    bool keyDown(std::string_view key) const override;
    void poll() override;

    void pressKey(std::string key) { queuedKeys_.push_back(std::move(key)); }
    void setAttitude(Quat q) {
        queuedAttitude_ = q;
        attitudeQueued_ = true;
    }
    bool screenKeptOn() const { return screenOn_; }
    HeadlessGyroscope& headlessGyro() { return gyro_; }

private:
    bool hasGyro_;
    bool screenOn_ = false;
    HeadlessGyroscope gyro_;
    std::vector<std::string> queuedKeys_, downKeys_;
    Quat queuedAttitude_;
    bool attitudeQueued_ = false;
};

// The stand-ins below keep what they were asked to do, for a test to read
// back; a long run turns `keepHistory` off, or that history grows with every
// cut and every log line for as long as the process lives.
class HeadlessApplication final : public Application {
public:
    explicit HeadlessApplication(std::string version) : version_(std::move(version)) {}
    std::string_view version() const override { return version_; }
    void openUrl(std::string_view url) override;
    void log(std::string_view text) override;
    void logError(std::string_view text) override;
    void quit() override { quitAsked = true; }
    bool quitAsked = false;

    struct Entry {
        std::string text;
        bool error;
    };
    std::vector<Entry> logs;
    std::vector<std::string> opened;
    bool keepHistory = true;
    // Called after each entry, e.g. to trace it.
    std::function<void(const Entry&)> onLog;
    // Called after each address opened (none is: they are only kept).
    std::function<void(std::string_view url)> onOpenUrl;

private:
    void add(std::string_view text, bool error);
    std::string version_;
};

// No network: a request ends as a network error at the end of the frame it
// was made in. A test may hold requests open, and answer them itself.
class HeadlessHttp final : public Http, public FrameService {
public:
    Id send(HttpCall call) override;
    const HttpResponse* response(Id id) const override;
    void release(Id id) override;
    void endOfFrame() override;

    // While set, requests stay open until answer().
    bool hold = false;
    // Ends every open request with `r`, at once.
    void answer(const HttpResponse& r);
    // Ends request `id` with `r`, at once, when it is open.
    void answer(Id id, const HttpResponse& r);
    // Requests made and not yet released.
    size_t live() const { return requests_.size(); }
    // The requests still open, oldest first.
    std::vector<Id> open() const;
    // Every address asked for, in order.
    std::vector<std::string> urls;
    // Every call made, in order, with the id it was given.
    std::vector<std::pair<Id, HttpCall>> calls;
    bool keepHistory = true;

private:
    struct Request {
        Id id;
        bool over;
        HttpResponse response;
    };
    std::vector<Request> requests_;
    Id next_ = 1;
};

// Voices keep their position in scaled game time; a clip stops at its end
// unless it loops. The looped clip beside them is only kept, at once in and out.
class HeadlessAudio final : public AudioBackend {
public:
    int openVoice() override;
    void closeVoice(int voice) override;
    void play(int voice, const Clip& clip, bool loop) override;
    void pause(int voice) override;
    void resume(int voice) override;
    bool playing(int voice) const override;
    double position(int voice) const override;
    void oneShot(int voice, const Clip& clip) override;
    void startLoop(const Clip& clip, float) override {
        if (loop_ != &clip) ++loopStarts;
        loop_ = &clip;
    }
    void stopLoop(float) override { loop_ = nullptr; }
    const Clip* loop() const override { return loop_; }
    void advance(float scaledDt) override;

    // How many times a loop began (a start of the one sounding is none).
    int loopStarts = 0;

    struct Voice {
        const Clip* clip = nullptr;
        bool open = false, playing = false, loop = false;
        double position = 0;
    };
    const Voice& voiceState(int voice) const { return voices_.at(size_t(voice)); }
    // The one-shot clips played, in order.
    std::vector<const Clip*> oneShots;
    bool keepHistory = true;

private:
    std::vector<Voice> voices_;
    const Clip* loop_ = nullptr;
};

// Counts bursts, with where and in which colour each played.
class HeadlessParticles final : public ParticleBackend {
public:
    struct Burst {
        Vec3 position;
        Color color;
    };
    void play(const ParticleSystem& system, Vec3 at) override {
        if (keepHistory) bursts.push_back({at, system.color});
    }
    std::vector<Burst> bursts;
    bool keepHistory = true;
};

// Text by key in memory, every change at once; gone with the process.
class HeadlessTextKeep final : public TextKeep {
public:
    std::optional<std::string> get(std::string_view key) override {
        auto it = values.find(key);
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    void set(std::string_view key, std::string_view value) override { values[std::string(key)] = value; }
    void erase(std::string_view key) override {
        if (auto it = values.find(key); it != values.end()) values.erase(it);
    }
    std::map<std::string, std::string, std::less<>> values;
};

// Keeps every submission, in order.
class HeadlessLeaderboard final : public Leaderboard {
public:
    void submit(std::string_view board, int64_t score) override {
        submissions.push_back({std::string(board), score});
        if (listener_) listener_(board, score, true);
    }
    int64_t best(std::string_view board) override {
        int64_t b = 0;
        for (auto& s : submissions)
            if (s.first == board && s.second > b) b = s.second;
        return b;
    }
    void setSubmitListener(SubmitListener listener) override { listener_ = std::move(listener); }
    std::vector<std::pair<std::string, int64_t>> submissions;

private:
    SubmitListener listener_;
};

}  // namespace tb
