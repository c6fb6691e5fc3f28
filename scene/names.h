// Every name "SampleScene 1" gives its objects and clips, and the tags it puts
// on them, for those outside the scene that look them up: the bot, the apps,
// the benchmarks and the tests. The scene builds from these same constants.
//
// Objects that fill a field are named after the field, controls after the
// first handler they run, and a control's caption is its name with "Yazı"
// added (yazısı). The block's halves are named after their tags; a clone is
// its template's name with "#" and its pool index. The README lists them all.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "flow/adlar.h"
#include "flow/sarkilar.h"

namespace adlar {

// The surroundings, lane n = 1..5 at index n - 1.
inline constexpr std::string_view çevre = "çevre";
inline constexpr std::string_view yer = "yer";
inline constexpr std::string_view zemin = "zemin";
inline constexpr std::array<std::string_view, 5> şeritler{"şerit1", "şerit2", "şerit3", "şerit4", "şerit5"};
inline constexpr std::array<std::string_view, 5> doğuşlar{"doğuş1", "doğuş2", "doğuş3", "doğuş4", "doğuş5"};
inline constexpr std::array<std::string_view, 5> hedefler{"hedefler1", "hedefler2", "hedefler3", "hedefler4",
                                                          "hedefler5"};
inline constexpr std::string_view MenuCamera = "Menu Camera";
// The decor: diamonds spinning beside the lanes, a frame turning about the
// spawn row with its four corners, the sign at the ground under the player.
inline constexpr std::array<std::string_view, 6> süsler{"süs1", "süs2", "süs3", "süs4", "süs5", "süs6"};
inline constexpr std::string_view çerçeve = "çerçeve";
inline constexpr std::array<std::string_view, 4> çerçeveKöşeleri{"çerçeveKöşe1", "çerçeveKöşe2", "çerçeveKöşe3",
                                                                 "çerçeveKöşe4"};
inline constexpr std::string_view tabela = "tabela";
inline constexpr std::string_view tabelaHalka = "tabelaHalka";
// Made at a song's start and gone by themselves: a flash at each spawn
// point (1.2 s) and the song's title over the play panel (3 s).
inline constexpr std::array<std::string_view, 5> girişler{"giriş1", "giriş2", "giriş3", "giriş4", "giriş5"};
inline constexpr std::string_view şarkıBaşlığı = "şarkıBaşlığı";

inline constexpr std::string_view LeaderboardServices = "LeaderboardServices";

// The viewer and the blade (Player).
inline constexpr std::string_view Viewer = "Viewer";
inline constexpr std::string_view MainCamera = "Main Camera";
inline constexpr std::string_view startPos = "startPos";
inline constexpr std::string_view endPos = "endPos";
inline constexpr std::string_view lightsaber = "lightsaber";
inline constexpr std::string_view trailer = "trailer";

// The interface.
inline constexpr std::string_view Canvas = "Canvas";

inline constexpr std::string_view menupanel = "menupanel";
inline constexpr std::string_view menubaşlık = "menubaşlık";
inline constexpr std::string_view menualtbaşlık = "menualtbaşlık";
inline constexpr std::string_view play = "play";
inline constexpr std::string_view menuEnİyi = "menuEnİyi";
inline constexpr std::string_view quit = "quit";
// The options, opened from the main menu: a modal panel with the player's own settings.
inline constexpr std::string_view seçenekler = "seçenekler";
inline constexpr std::string_view seçenekpanel = "seçenekpanel";
inline constexpr std::string_view seçenekpanelBaşlık = "seçenekpanelBaşlık";
inline constexpr std::string_view hassasiyetAzalt = "hassasiyetAzalt", hassasiyetArtır = "hassasiyetArtır",
                                  hassasiyetDeğeri = "hassasiyetDeğeri";
inline constexpr std::string_view tersY = "tersY";
inline constexpr std::string_view müzikAzalt = "müzikAzalt", müzikArtır = "müzikArtır", müzikDeğeri = "müzikDeğeri";
inline constexpr std::string_view efektAzalt = "efektAzalt", efektArtır = "efektArtır", efektDeğeri = "efektDeğeri";
inline constexpr std::string_view sessiz = "sessiz";
inline constexpr std::string_view seçenekleriKapat = "seçenekleriKapat";

// The player's name in the options: its field (a control), the row's title
// and the line that says why a name was refused.
inline constexpr std::string_view oyuncuAdı = "oyuncuAdı";
inline constexpr std::string_view oyuncuAdıNeden = "oyuncuAdıNeden";

// The leaderboard, opened from the main menu: a modal panel with a picker of
// the seven boards (the six songs in handler order, then HighScore), the top
// ten and the five around the player, and a line saying how it goes.
inline constexpr std::string_view tahta = "tahta";
inline constexpr std::string_view tahtapanel = "tahtapanel";
inline constexpr std::string_view tahtapanelBaşlık = "tahtapanelBaşlık";
inline constexpr std::array<std::string_view, 7> tahtaSeçimleri{
    "tahtaSeç1", "tahtaSeç2", "tahtaSeç3", "tahtaSeç4", "tahtaSeç5", "tahtaSeç6", "tahtaSeç7"};
inline constexpr std::string_view tahtaDurum = "tahtaDurum";
inline constexpr std::string_view tahtaÜstBaşlık = "tahtaÜstBaşlık";
inline constexpr std::string_view tahtaÇevreBaşlık = "tahtaÇevreBaşlık";
inline constexpr std::string_view tahtaKapat = "tahtaKapat";
// A row's place and name: tahtaÜst1 … tahtaÜst10 (best first), tahtaÇevre1 … tahtaÇevre5.
inline constexpr std::string_view tahtaÜst = "tahtaÜst";
inline constexpr std::string_view tahtaÇevre = "tahtaÇevre";
inline std::string tahtaSatırı(std::string_view list, size_t n) {
    return std::string(list) + std::to_string(n);
}
// The row's score, beside it.
inline std::string skorYazısı(std::string_view satır) { return std::string(satır) + "Skor"; }
// The row's WATCH, shown when the board has the run that verified its score.
inline std::string izleDüğmesi(std::string_view satır) { return std::string(satır) + "İzle"; }

inline constexpr std::string_view kalibre2 = "kalibre2";

inline constexpr std::string_view kalibre = "kalibre";
inline constexpr std::string_view kalibreBaşlık = "kalibreBaşlık";
inline constexpr std::string_view kalibreYazı = "kalibreYazı";
inline constexpr std::string_view kalibreİpucu = "kalibreİpucu";
inline constexpr std::string_view kalibretamam = "kalibretamam";

// The practice after the first screen, until it is done: its panel over the
// play view, the words on how to cut and the target's on how to swing, the
// clean cuts so far, what the last block did, and the control that skips it.
inline constexpr std::string_view alıştırma = "alıştırma";
inline constexpr std::string_view alıştırmaBaşlık = "alıştırmaBaşlık";
inline constexpr std::string_view alıştırmaYazı = "alıştırmaYazı";
inline constexpr std::string_view alıştırmaİpucu = "alıştırmaİpucu";
inline constexpr std::string_view alıştırmaSayaç = "alıştırmaSayaç";
inline constexpr std::string_view alıştırmaSonuç = "alıştırmaSonuç";
inline constexpr std::string_view alıştırmaGeç = "alıştırmaGeç";
// Its block (a template; the one clone is alıştırmaKutu#0): halves tagged
// etiketler::parlak and etiketler::karanlık, which the blade ignores, and the
// stroke drawn across its face, a line with a mark running along it.
inline constexpr std::string_view alıştırmaKutu = "alıştırmaKutu";
inline constexpr std::string_view alıştırmaİz = "alıştırmaİz";
inline constexpr std::string_view alıştırmaİzUcu = "alıştırmaİzUcu";

inline constexpr std::string_view şarkıpanel = "şarkıpanel";
inline constexpr std::string_view şarkıpanelBaşlık = "şarkıpanelBaşlık";
inline constexpr std::string_view şarkı1 = "şarkı1";
inline constexpr std::string_view şarkı2 = "şarkı2";
inline constexpr std::string_view şarkı3 = "şarkı3";
inline constexpr std::string_view şarkı4 = "şarkı4";
inline constexpr std::string_view şarkı5 = "şarkı5";
inline constexpr std::string_view şarkı6 = "şarkı6";
// The song controls in handler order: şarkıKontrolleri[N - 1] runs gamemane::şarkıN.
inline constexpr std::array<std::string_view, 6> şarkıKontrolleri{şarkı1, şarkı2, şarkı3,
                                                                  şarkı4, şarkı5, şarkı6};
// Under the title: why the world bests are not shown.
inline constexpr std::string_view şarkıpanelDünya = "şarkıpanelDünya";
inline constexpr std::string_view textskor2 = "textskor2";
// Back to the main menu; the pause panel's control of the same handler came first.
inline constexpr std::string_view anamenu2 = "anamenu2";

inline constexpr std::string_view gamepanel = "gamepanel";
inline constexpr std::string_view textskor = "textskor";
inline constexpr std::string_view combotext = "combotext";
// The combo's captions: the sign before its number and the word after it.
inline constexpr std::string_view combotextÇarpı = "combotextÇarpı";
inline constexpr std::string_view combotextBaşlık = "combotextBaşlık";
inline constexpr std::string_view comboimage = "comboimage";
inline constexpr std::string_view bitişyüksekskorBaşlık = "bitişyüksekskorBaşlık";
inline constexpr std::string_view bitişyüksekskor = "bitişyüksekskor";
inline constexpr std::string_view muzikZaman = "muzikZaman";
inline constexpr std::string_view durdur = "durdur";
inline constexpr std::string_view pauseişaret = "pauseişaret";
// Shown for a moment when a run's score first passes the best it started with.
inline constexpr std::string_view yeniEnİyi = "yeniEnİyi";

inline constexpr std::string_view muzikResim = "muzikResim";

inline constexpr std::string_view pausepanel = "pausepanel";
inline constexpr std::string_view pausepanelBaşlık = "pausepanelBaşlık";
inline constexpr std::string_view text2 = "text2";
inline constexpr std::string_view resume = "resume";
inline constexpr std::string_view anamenu = "anamenu";
inline constexpr std::string_view pausepanelİpucu = "pausepanelİpucu";

inline constexpr std::string_view bitişpanel = "bitişpanel";
inline constexpr std::string_view bitişpanelBaşlık = "bitişpanelBaşlık";
inline constexpr std::string_view text3 = "text3";
// What the end panel's numbers are: text3 the score at the song's end, then
// the highest score the run reached and the song's best.
inline constexpr std::string_view text3Başlık = "text3Başlık";
inline constexpr std::string_view bitişZirve = "bitişZirve";
inline constexpr std::string_view bitişEnİyi = "bitişEnİyi";
inline constexpr std::string_view yeniden = "yeniden";
inline constexpr std::string_view backtolist = "backtolist";
// The song's world rank, under its numbers.
inline constexpr std::string_view bitişDünya = "bitişDünya";

// Tagged etiketler::skorcs.
inline constexpr std::string_view skors = "skors";

// The interstitial advert: its component alone on its object, and the house
// advert's full-screen panel, drawn over every other.
inline constexpr std::string_view ReklamInterstitial = "ReklamInterstitial";
inline constexpr std::string_view reklampanel = "reklampanel";
inline constexpr std::string_view reklampanelBaşlık = "reklampanelBaşlık";
inline constexpr std::string_view reklamResim = "reklamResim";  // the poster: the song's title on it
inline constexpr std::string_view reklamŞarkı = "reklamŞarkı";
inline constexpr std::string_view reklamDavet = "reklamDavet";
inline constexpr std::string_view reklamSayaç = "reklamSayaç";  // until the close control works
inline constexpr std::string_view reklamkapat = "reklamkapat";
// The version check and its update panel, a modal panel over the rest.
inline constexpr std::string_view VersiyonKontrol = "VersiyonKontrol";
inline constexpr std::string_view panel = "panel";
inline constexpr std::string_view panelBaşlık = "panelBaşlık";
inline constexpr std::string_view panelYazı = "panelYazı";
inline constexpr std::string_view guncelle = "guncelle";
inline constexpr std::string_view guncellekapat = "guncellekapat";

// The game manager, the spawner and the templates.
inline constexpr std::string_view gamemane = "gamemane";
inline constexpr std::string_view doğum = "doğum";
inline constexpr std::string_view kutu = "kutu";
inline constexpr std::string_view mayınpref = "mayınpref";  // tagged etiketler::mayın
inline constexpr std::string_view particle = "particle";
inline constexpr std::string_view mayınparticle = "mayınparticle";
// The grey flash where the blade meets a block's dark side first.
inline constexpr std::string_view tokparticle = "tokparticle";

// The blade's sounds; each song's clip is named by its key. tokses is the
// dull knock of a block's dark side met first.
inline constexpr std::string_view kesmeses = "kesmeses";
inline constexpr std::string_view mayınses = "mayınses";
inline constexpr std::string_view tokses = "tokses";
// The menus' own piece, looped while they show: its clip, named as its files
// are (menu.ogg, menu.mp3), and its length in seconds, which the composer keeps to.
inline constexpr std::string_view menuParçası = "menu";
inline constexpr float kMenuParçasıSüresi = 48;

// The song's control in the song list.
constexpr std::string_view şarkıKontrolü(const ŞarkıSatırı& ş) {
    return şarkıKontrolleri[size_t(ş.işleyici - 1)];
}

// A control's caption, or the label of a panel with one line on it.
inline std::string yazısı(std::string_view ad) { return std::string(ad) + "Yazı"; }
// The label under a song's control that shows its stored best.
inline std::string enİyiYazısı(std::string_view kontrol) { return std::string(kontrol) + "EnİyiYazı"; }
// The label under them that shows the song's world best and the player's rank.
inline std::string dünyaYazısı(std::string_view kontrol) { return std::string(kontrol) + "DünyaYazı"; }
// The label beside it that shows how long the song lasts.
inline std::string süreYazısı(std::string_view kontrol) { return std::string(kontrol) + "SüreYazı"; }

}  // namespace adlar

// The practice block's halves: the bright one to cut from and the dark one.
namespace etiketler {
inline constexpr std::string_view parlak = "parlak";
inline constexpr std::string_view karanlık = "karanlık";
}  // namespace etiketler

// The player's own settings, kept in the settings store beside the game's keys.
namespace ayarlar {
inline constexpr std::string_view musicVolume = "musicVolume";      // 0..100
inline constexpr std::string_view effectsVolume = "effectsVolume";  // 0..100
inline constexpr std::string_view mute = "mute";                    // 0 or 1
inline constexpr int32_t kSes = 80;                                 // the volumes of a first start
// The mouse's turn per pixel in percent of the usual (25..400), and whether up looks down (0 or 1).
inline constexpr std::string_view mouseSensitivity = "mouseSensitivity";
inline constexpr std::string_view invertY = "invertY";
inline constexpr int32_t kHassasiyet = 100, kEnAzHassasiyet = 25, kEnÇokHassasiyet = 400;
// 1 once the practice was done or skipped: it is not offered again.
inline constexpr std::string_view practiceDone = "practiceDone";
}  // namespace ayarlar
