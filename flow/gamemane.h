// The game flow controller: moves the player between the main menu, the song
// list, play, pause and the end panel, and owns the music and the timer bar.
#pragma once

#include <vector>

#include "platform/audio.h"
#include "platform/object.h"
#include "platform/ui.h"

class ışınkılıcı;
class skorsc;

class gamemane : public tb::Component {
public:
    tb::ObjRef menupanel;
    tb::ObjRef gamepanel;
    tb::ObjRef şarkıpanel;
    tb::ObjRef pausepanel;
    tb::ObjRef pauseişaret;
    tb::ObjRef bitişpanel;
    tb::ObjRef trailer;
    tb::ObjRef kalibre;
    tb::ObjRef kalibre2;
    tb::ObjRef skors;
    tb::ObjRef muzikResim;
    tb::Ref<tb::Label> textskor;
    tb::Ref<tb::Label> textskor2;
    tb::Ref<tb::Label> text2;
    tb::Color color;
    static float timeStart;
    float kalanZaman = 0;
    tb::Ref<tb::Image> muzikZaman;
    const tb::Clip* aktifMuzik = nullptr;
    std::vector<const tb::Clip*> muziklerim;
    tb::Ref<tb::AudioSource> muzigim;
    tb::Ref<ışınkılıcı> kılıc;
    bool şarkıbaşladı = false;
    bool pauseGame = false;

    void start() override;
    void update() override;

    void play();
    void şarkı1();
    void şarkı2();
    void şarkı3();
    void şarkı4();
    void şarkı5();
    void şarkı6();
    void durdur();
    void resume();
    void anamenu();
    void yeniden();
    void backtolist();

private:
    void şarkıBaşlat(int satır);
    void skorlarıSıfırla();
};
