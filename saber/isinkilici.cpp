#include "saber/isinkilici.h"

#include <string>

#include "flow/adlar.h"
#include "flow/sarkilar.h"
#include "platform/device.h"
#include "platform/engine.h"
#include "platform/format.h"
#include "platform/physics.h"
#include "platform/settings.h"
#include "platform/trace.h"
#include "saber/LeaderboardServices.h"
#include "saber/skorsc.h"

int32_t ışınkılıcı::skor = 0;

namespace {
const tb::Vec3 kPark{999, 999, 0};
constexpr float kKesmeAra = 0.27f;    // cutting suspended after a "düşman" contact
constexpr float kComboErime = 0.05f;  // a full combo bar empties in 20 s

// The label texts that hold numbers are only ever written with decimal integers.
int32_t sayıOku(const tb::Label& l) {
    int v = 0;
    return tb::parseInt(l.text, v) ? v : 0;
}
}  // namespace

void ışınkılıcı::start() {
    yüksekSkor = tb::findWithTag(etiketler::skorcs)->get<skorsc>();
    for (size_t i = 0; i < mayınpool.size(); ++i) {
        mayınpool[i] = tb::instantiate(*mayınparticle, kPark, tb::Quat::identity());
        mayınpool[i]->setActive(false);
    }
    for (size_t i = 0; i < pool.size(); ++i) {
        pool[i] = tb::instantiate(*particle, kPark, tb::Quat::identity());
        pool[i]->setActive(false);
    }
    for (size_t i = 0; i < pool.size(); ++i) particlepool[i] = pool[i]->get<tb::ParticleSystem>();
    for (size_t i = 0; i < mayınpool.size(); ++i)
        mayınparticlepool[i] = mayınpool[i]->get<tb::ParticleSystem>();
    kesilebilirmi = true;
    skor = 0;
    ses = getComponent<tb::AudioSource>();
}

void ışınkılıcı::update() {
    tb::Image& bar = *comboimage;  // found once: reading and filling it changes no object
    float fill = bar.fill();
    if (fill > 0)
        bar.setFill(fill - kComboErime * tb::deltaTime());
    else
        tb::setDecimal(combotext->text, 1);
    if (tb::device().keyDown("B")) sars();
}

void ışınkılıcı::sars() {
    tb::Camera* kamera = tb::engine().mainCamera();
    if (kamera) tb::engine().shake().shake(kamera->gameObject(), sallanma1, sallanma2, 10, 90, true);
}

void ışınkılıcı::efekt(std::array<tb::ObjRef, kEfekt>& havuz,
                       std::array<tb::Ref<tb::ParticleSystem>, kEfekt>& sistemler, tb::Vec3 nerede) {
    tb::GameObject& e = *havuz[size_t(sayacım)];
    e.setActive(true);
    e.setPosition(nerede);
    sistemler[size_t(sayacım)]->play();
    sayacım = sayacım + 1;
    if (sayacım == kEfekt) sayacım = 0;
}

void ışınkılıcı::onTriggerEnter(tb::Collider& other) {
    int32_t önce = skor;
    bool sayıldı = çöz(other);
    if (tb::tracing())
        tb::trace("hit", {{"tag", other.tag()},
                          {"scored", sayıldı},
                          {"points", int64_t(skor) - int64_t(önce)},
                          {"skor", skor},
                          {"combo", sayıOku(*combotext)}});
}

bool ışınkılıcı::çöz(tb::Collider& other) {
    tb::GameObject& o = other.gameObject();
    const std::string& etiket = o.tag;
    if (etiket == etiketler::düşman) {
        kesilebilirmi = false;
        startRoutine(kes());
        return false;
    }
    if (etiket == etiketler::mayın) {
        sars();
        efekt(mayınpool, mayınparticlepool, o.position());
        o.setActive(false);
        skor = 0;
        tb::setDecimal(text->text, skor);
        comboimage->setFill(0);
        tb::setDecimal(combotext->text, skor);
        ses->playOneShot(mayınses);
        return false;
    }
    if (etiket != etiketler::red || !kesilebilirmi) return false;

    efekt(pool, particlepool, o.position());
    ses->playOneShot(kesmeses);
    tb::setDecimal(combotext->text, sayıOku(*combotext) + 1);
    int32_t r = tb::randomRange(90, 130);
    int32_t c = sayıOku(*combotext);
    // 32-bit wrap-around, without the undefined behaviour of signed overflow.
    skor = int32_t(uint32_t(skor) + uint32_t(r) * uint32_t(c));
    tb::setDecimal(text->text, skor);
    comboimage->setFill(1);
    tb::Label& enİyi = *yüksekSkor->bitişyüksekskor;
    if (skor > sayıOku(enİyi)) {
        tb::setDecimal(enİyi.text, skor);
        if (skorsc::a >= 1 && skorsc::a <= int32_t(yuvaSırası.size()))
            tb::settings().setInt(yuvaSırası[size_t(skorsc::a - 1)]->anahtar, skor);
        LeaderboardServices::instance->SubmitScoreToLeaderBoard(skor);
    }
    o.setActive(false);
    o.parent()->setActive(false);
    return true;
}

tb::Routine ışınkılıcı::kes() {
    co_await tb::seconds(kKesmeAra);
    kesilebilirmi = true;
}
