#include "spawn/dogum.h"

#include "flow/gamemane.h"
#include "platform/diag.h"
#include "platform/engine.h"
#include "platform/format.h"
#include "platform/trace.h"
#include "saber/isinkilici.h"
#include "spawn/koreografi.h"
#include "spawn/kuphareket.h"

std::optional<std::string> doğum::şarkıismi;

namespace {
const tb::Vec3 kPark{999, 999, 99};
constexpr float kGiriş = 2.0f;  // the intro wait, the same for every song
}  // namespace

void doğum::start() {
    for (size_t i = 0; i < küp.size(); ++i) {
        küp[i] = tb::instantiate(*kutu, kPark, tb::Quat::identity());
        küp[i]->setActive(false);
    }
    for (size_t i = 0; i < mayın.size(); ++i) {
        mayın[i] = tb::instantiate(*mayınpref, kPark, tb::Quat::identity());
        mayın[i]->setActive(false);
    }
    for (size_t i = 0; i < kküp.size(); ++i) kküp[i] = küp[i]->child(0);
    for (size_t i = 0; i < küpsc.size(); ++i) küpsc[i] = küp[i]->get<küphareket>();
    for (size_t i = 0; i < mayınsc.size(); ++i) mayınsc[i] = mayın[i]->get<küphareket>();
}

void doğum::basla() {
    doğuş1 = doğuş[0];
    doğuş2 = doğuş[1];
    doğuş3 = doğuş[2];
    doğuş4 = doğuş[3];
    doğuş5 = doğuş[4];
    startRoutine(olustur());
}

void doğum::doğumAdımı(const ŞarkıSatırı& k) {
    const float t = gamemane::timeStart;
    int32_t n = tb::randomRange(1, 6);
    int32_t roll = tb::randomRange(0, 4);
    static constexpr int32_t kDönüş[4] = {90, 180, 270, 0};
    dönüşoranı = kDönüş[roll];
    if (!(t < k.kesim[size_t(n - 1)])) {
        tb::trace("spawn", {{"t", t}, {"lane", n}, {"roll", dönüşoranı}, {"placed", "none"}});
        return;
    }
    bool mayınMı = tb::randomRange(0, 10) == 4;
    int32_t s = sayac;
    tb::GameObject& nokta = *doğuş[size_t(n - 1)];
    if (mayınMı) {
        tb::GameObject& m = *mayın[size_t(s)];
        m.setActive(true);
        m.setPosition(nokta.position());
        mayınsc[size_t(s)]->yön = hedefler[size_t(n - 1)];
        mayınsc[size_t(s)]->startRoutine(mayınsc[size_t(s)]->kapa());
    } else {
        tb::GameObject& b = *küp[size_t(s)];
        b.setActive(true);
        kküp[size_t(s)]->setActive(true);
        b.setPosition(nokta.position());
        küpsc[size_t(s)]->yön = hedefler[size_t(n - 1)];
        küpsc[size_t(s)]->startRoutine(küpsc[size_t(s)]->kapa());
        const tb::ObjRef* önbellek[5] = {&doğuş1, &doğuş2, &doğuş3, &doğuş4, &doğuş5};
        b.setRotation((*önbellek[n - 1])->rotation() * tb::euler(0, 0, float(dönüşoranı)));
    }
    tb::trace(
        "spawn",
        {{"t", t}, {"lane", n}, {"roll", dönüşoranı}, {"placed", mayınMı ? "mine" : "block"}, {"slot", s}});
    sayac = sayac + 1;
    if (sayac == int32_t(küp.size())) sayac = 0;
}

tb::Routine doğum::olustur() {
    const ŞarkıSatırı* k = nullptr;
    if (şarkıismi)
        for (const ŞarkıSatırı* ş : yuvaSırası)
            if (*şarkıismi == ş->anahtar) {
                k = ş;
                break;
            }
    if (!k) co_return;
    tb::trace("wait", {{"t", gamemane::timeStart}, {"seconds", kGiriş}});
    co_await tb::seconds(kGiriş);
    for (;;) {
        doğumAdımı(*k);
        float bekle = beklemeSüresi(*k, gamemane::timeStart);
        if (bekle <= 0 && !(gamemane::timeStart > k->bitiş)) {
            // No wait inside the song would step again in this very frame, for ever.
            tb::diag("spawn", "no wait after the step at song time " + tb::shortest(gamemane::timeStart) +
                                  " of " + std::string(k->anahtar) + ": the song ends here");
            break;
        }
        if (bekle >= 0) {
            tb::trace("wait", {{"t", gamemane::timeStart}, {"seconds", bekle}});
            co_await tb::seconds(bekle);
        }
        if (gamemane::timeStart > k->bitiş) break;
    }
    tb::trace("end", {{"t", gamemane::timeStart}, {"skor", ışınkılıcı::skor}});
    tb::setDecimal(text3->text, ışınkılıcı::skor);
    gamepanel->setActive(false);
    bitişpanel->setActive(true);
}
