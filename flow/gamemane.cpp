#include "flow/gamemane.h"

#include <string>

#include "flow/adlar.h"
#include "flow/sarkilar.h"
#include "platform/device.h"
#include "platform/engine.h"
#include "platform/format.h"
#include "platform/settings.h"
#include "saber/skorsc.h"
#include "saber/isinkilici.h"
#include "spawn/dogum.h"

float gamemane::timeStart = 0;

void gamemane::start() {
    kılıc = tb::find(adlar::Player)->get<ışınkılıcı>();
    muzikResim->setActive(false);
    tb::device().keepScreenOn(true);
    if (tb::settings().getInt(kalibreAnahtarı, 0) == 1) {
        tb::destroy(*kalibre);
        tb::settings().setInt(kalibreAnahtarı, 0);
        kalibre2->setActive(true);
    } else {
        kalibre2->setActive(false);
    }
    doğum::şarkıismi = " ";
    şarkıbaşladı = false;
}

void gamemane::update() {
    if (şarkıbaşladı) timeStart += tb::deltaTime();
    // Filling the bar moves nothing and destroys nothing: found once.
    tb::Image& bar = *muzikZaman;
    float fill = bar.fill();
    if (!(fill > 0) || !şarkıbaşladı) return;
    // Single precision throughout, the division first.
    float adım = -1.0f / kalanZaman;
    bar.setFill(fill + adım * tb::deltaTime());
    // Widened, so the float nearest 0.3 (just above it) does not yet count.
    if (double(bar.fill()) <= 0.3) bar.color = color;
}

void gamemane::play() {
    menupanel->setActive(false);
    kalibre2->setActive(false);
    şarkıpanel->setActive(true);
    doğum::şarkıismi = " ";
}

void gamemane::şarkı1() { şarkıBaşlat(0); }
void gamemane::şarkı2() { şarkıBaşlat(1); }
void gamemane::şarkı3() { şarkıBaşlat(2); }
void gamemane::şarkı4() { şarkıBaşlat(3); }
void gamemane::şarkı5() { şarkıBaşlat(4); }
void gamemane::şarkı6() { şarkıBaşlat(5); }

void gamemane::şarkıBaşlat(int satır) {
    const ŞarkıSatırı& ş = şarkılar[size_t(satır)];
    timeStart = 0;
    şarkıbaşladı = true;
    pauseişaret->setActive(true);
    şarkıpanel->setActive(false);
    gamepanel->setActive(true);
    doğum::şarkıismi = std::string(ş.anahtar);
    // After the key: enabling runs the display's refresh, which reads it.
    skors->get<skorsc>()->setEnabled(true);
    aktifMuzik = muziklerim[size_t(ş.klip)];
    muzigim->clip = aktifMuzik;
    muzigim->play();
    kalanZaman = aktifMuzik->length;
    muzikZaman->setFill(1);
    muzikZaman->color = tb::Color{1, 1, 1, 1};
    muzikResim->setActive(true);
}

void gamemane::durdur() {
    if (pauseGame) return;
    tb::setDecimal(text2->text, ışınkılıcı::skor);
    gamepanel->setActive(false);
    pausepanel->setActive(true);
    tb::setTimeScale(0);
    muzigim->pause();
    trailer->setActive(false);
    pauseGame = true;
    pauseişaret->setActive(false);
}

void gamemane::resume() {
    if (!pauseGame) return;
    gamepanel->setActive(true);
    pausepanel->setActive(false);
    trailer->setActive(true);
    tb::setTimeScale(1);
    muzigim->unPause();
    pauseGame = false;
    pauseişaret->setActive(true);
}

void gamemane::anamenu() {
    tb::settings().setInt(kalibreAnahtarı, 1);
    şarkıbaşladı = false;
    trailer->setActive(true);
    doğum::şarkıismi = " ";
    tb::setTimeScale(1);
    tb::loadScene(oyunSahnesi);
}

void gamemane::skorlarıSıfırla() {
    ışınkılıcı::skor = 0;
    tb::setDecimal(textskor->text, ışınkılıcı::skor);
    tb::setDecimal(textskor2->text, ışınkılıcı::skor);
}

void gamemane::yeniden() {
    timeStart = 0;
    muzigim->play();
    şarkıbaşladı = true;
    bitişpanel->setActive(false);
    gamepanel->setActive(true);
    skorlarıSıfırla();
    muzikZaman->setFill(1);
    muzikZaman->color = tb::Color{1, 1, 1, 1};
    tb::setDecimal(kılıc->combotext->text, 1);
}

void gamemane::backtolist() {
    şarkıbaşladı = false;
    skorlarıSıfırla();
    skors->get<skorsc>()->setEnabled(false);
    gamepanel->setActive(false);
    bitişpanel->setActive(false);
    şarkıpanel->setActive(true);
    muzikResim->setActive(false);
    tb::setDecimal(kılıc->combotext->text, 1);
}
