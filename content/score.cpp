#include "content/score.h"

namespace content {

double Score::seconds(int64_t tick) const {
    double at = 0;
    int64_t from = 0;
    uint32_t micros = 500000;  // the MIDI default until the first tempo
    for (const Tempo& t : tempo) {
        if (t.tick >= tick) break;
        at += double(t.tick - from) * micros / (1e6 * kPpq);
        from = t.tick;
        micros = t.microsPerQuarter;
    }
    return at + double(tick - from) * micros / (1e6 * kPpq);
}

Score repeated(const Score& s, int times) {
    Score out = s;
    out.endTick = s.endTick * times;
    out.tempo.clear();
    out.meters.clear();
    for (Track& t : out.tracks) {
        t.notes.clear();
        t.controls.clear();
    }
    for (int k = 0; k < times; ++k) {
        const int64_t shift = s.endTick * k;
        for (Tempo t : s.tempo) out.tempo.push_back({t.tick + shift, t.microsPerQuarter});
        for (Meter m : s.meters) out.meters.push_back({m.tick + shift, m.numerator, m.denominator});
        for (size_t i = 0; i < s.tracks.size(); ++i) {
            for (Note n : s.tracks[i].notes)
                out.tracks[i].notes.push_back({n.tick + shift, n.length, n.key, n.velocity});
            for (Control c : s.tracks[i].controls)
                out.tracks[i].controls.push_back({c.tick + shift, c.controller, c.value});
        }
    }
    return out;
}

const Track* Score::track(std::string_view name) const {
    for (const Track& t : tracks)
        if (t.name == name) return &t;
    return nullptr;
}

}  // namespace content
