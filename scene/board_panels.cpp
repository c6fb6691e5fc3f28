#include "scene/board_panels.h"

#include "flow/sarkilar.h"
#include "platform/engine.h"
#include "platform/format.h"
#include "platform/online_board.h"
#include "platform/text_input.h"
#include "saber/LeaderboardServices.h"
#include "scene/palette.h"
#include "spawn/dogum.h"

using tb::BoardPage;
using tb::BoardRow;
using tb::BoardStanding;

namespace {

constexpr std::string_view kNotInReach = "the board is not in reach";

// A label's text changes only when what it shows does: a frame that shows the
// same allocates nothing.
void put(tb::Label* l, const std::string& text) {
    if (l && l->text != text) l->text = text;
}

const BoardRow* mine(const BoardPage& p) {
    for (const auto* rows : {&p.around, &p.top})
        for (const BoardRow& r : *rows)
            if (r.mine) return &r;
    return nullptr;
}

tb::TextInput* textInput() { return tb::engine().services().get<tb::TextInput>(); }

}  // namespace

tb::OnlineBoard* onlineBoard() { return tb::engine().services().get<tb::OnlineBoard>(); }

namespace {
// A count as a board's ranks read best: digits in threes, "3,456".
void appendGrouped(std::string& out, int64_t v) {
    std::string digits;
    tb::appendDecimal(digits, v);
    size_t first = digits[0] == '-' ? 1 : 0;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > first && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
}
}  // namespace

void appendRank(std::string& out, int64_t rank, int64_t total) {
    out += '#';
    appendGrouped(out, rank);
    out += " of ";
    appendGrouped(out, total);
}

void appendShownName(std::string& out, std::string_view name) {
    if (name.empty()) {
        out += "(no name)";
        return;
    }
    size_t characters = 0, i = 0;
    for (; i < name.size(); ++i) {
        bool starts = (static_cast<unsigned char>(name[i]) & 0xC0) != 0x80;
        if (starts && ++characters > kShownName) break;
    }
    out.append(name.substr(0, i));
    if (i < name.size()) out += "…";
}

void EndRank::onEnable() {
    text_.reserve(64);
    tb::OnlineBoard* b = onlineBoard();
    // Nothing sent this session: where the board already has the player.
    if (b && doğum::şarkıismi && b->standing(*doğum::şarkıismi).state == BoardStanding::State::None)
        b->load(*doğum::şarkıismi);
    update();
}

void EndRank::update() {
    tb::OnlineBoard* b = onlineBoard();
    text_ = "WORLD RANK ";
    if (!b || !doğum::şarkıismi) {
        text_ += "— ";
        text_ += kNotInReach;
        put(label.get(), text_);
        return;
    }
    const std::string& song = *doğum::şarkıismi;
    const BoardStanding* s = &b->standing(song);
    switch (s->state) {
        case BoardStanding::State::Known: appendRank(text_, s->rank, s->total); break;
        case BoardStanding::State::Offline: text_ = "offline — kept, sent later"; break;
        case BoardStanding::State::Sending: text_ += "…"; break;
        case BoardStanding::State::None: {
            const BoardPage& p = b->page(song);
            const BoardRow* row = p.state == BoardPage::State::Ready ? mine(p) : nullptr;
            if (row)
                appendRank(text_, row->rank, p.total);
            else
                text_ += p.state == BoardPage::State::Loading ? "…" : "—";
            break;
        }
    }
    put(label.get(), text_);
}

void SongWorld::onEnable() {
    text_.reserve(64);
    if (tb::OnlineBoard* b = onlineBoard())
        for (const ŞarkıSatırı& ş : şarkılar) b->load(ş.anahtar);
    update();
}

void SongWorld::update() {
    tb::OnlineBoard* b = onlineBoard();
    const BoardPage* failed = nullptr;
    for (size_t i = 0; i < labels.size(); ++i) {
        text_ = "WORLD ";
        const BoardPage* p = b ? &b->page(şarkılar[i].anahtar) : nullptr;
        if (p && p->state == BoardPage::State::Ready) {
            if (p->top.empty())
                text_ += "—";
            else
                tb::appendDecimal(text_, p->top.front().score);
            if (const BoardRow* row = mine(*p)) {
                text_ += " · YOU #";
                tb::appendDecimal(text_, row->rank);
            }
        } else {
            text_ += p && p->state == BoardPage::State::Loading ? "…" : "—";
        }
        if (p && p->state == BoardPage::State::Failed && !failed) failed = p;
        put(labels[i].get(), text_);
    }
    text_.clear();
    if (!b || failed) {
        text_ = "World bests: ";
        text_ += b ? std::string_view(failed->reason) : kNotInReach;
    }
    put(status.get(), text_);
}

std::string_view BoardPanel::board(size_t i) {
    return i < şarkılar.size() ? şarkılar[i].anahtar : skorTahtası;
}

void BoardPanel::open() {
    panel->setActive(true);
    pick(chosen);
}

void BoardPanel::close() { panel->setActive(false); }

void BoardPanel::pick(size_t i) {
    chosen = i < kBoards ? i : kBoards - 1;
    for (size_t k = 0; k < kBoards; ++k)
        if (tb::Button* p = pickers[k].get()) p->color = k == chosen ? palet::kAccent : palet::kDim;
    if (tb::OnlineBoard* b = onlineBoard()) b->load(board(chosen));
    show();
}

void BoardPanel::watch(bool inTop, size_t k) {
    tb::OnlineBoard* b = onlineBoard();
    const BoardPage* p = b ? &b->page(board(chosen)) : nullptr;
    if (!p || p->state != BoardPage::State::Ready) return;
    const std::vector<BoardRow>& rows = inTop ? p->top : p->around;
    if (k < rows.size() && !rows[k].run.empty()) b->fetchRun(rows[k].run);
}

void BoardPanel::update() {
    if (panel && panel->activeInHierarchy()) show();
}

void BoardPanel::show() {
    text_.reserve(64);
    tb::OnlineBoard* b = onlineBoard();
    const BoardPage* p = b ? &b->page(board(chosen)) : nullptr;
    bool ready = p && p->state == BoardPage::State::Ready;
    auto fill = [&](Row& row, const BoardRow* r) {
        text_.clear();
        if (r) {
            tb::appendDecimal(text_, r->rank);
            text_ += ".  ";
            appendShownName(text_, r->name);
        }
        put(row.place.get(), text_);
        text_.clear();
        if (r) tb::appendDecimal(text_, r->score);
        put(row.score.get(), text_);
        tb::Color c = r && r->mine ? palet::kGold : palet::kText;
        for (tb::Label* l : {row.place.get(), row.score.get()})
            if (l) l->color = c;
        bool watchable = r && !r->run.empty();
        if (tb::Button* w = row.watch.get(); w && w->gameObject().activeSelf() != watchable)
            w->gameObject().setActive(watchable);
    };
    for (size_t i = 0; i < top.size(); ++i) fill(top[i], ready && i < p->top.size() ? &p->top[i] : nullptr);
    for (size_t i = 0; i < around.size(); ++i)
        fill(around[i], ready && i < p->around.size() ? &p->around[i] : nullptr);
    text_.clear();
    if (!p)
        text_ = "The board is not in reach.";
    else if (p->state == BoardPage::State::Failed) {
        text_ = "Cannot load: ";
        text_ += p->reason;
    } else if (!ready)
        text_ = "Loading…";
    else if (b->runFetch().state == tb::RunFetch::State::Loading)
        text_ = "Fetching the run…";
    else if (b->runFetch().state == tb::RunFetch::State::Failed) {
        text_ = "Cannot watch: ";
        text_ += b->runFetch().reason;
    } else if (p->total == 0)
        text_ = "No scores on this board yet.";
    else if (p->around.empty())
        text_ = "Your first score puts you on this board.";
    else {
        tb::appendDecimal(text_, p->total);
        text_ += p->total == 1 ? " player" : " players";
    }
    put(status.get(), text_);
}

void NameField::show() {
    tb::OnlineBoard* b = onlineBoard();
    if (tb::TextField* f = field.get()) f->text = b ? b->name() : std::string();
    put(why.get(),
        b ? std::string() : std::string("Names are kept with the board: ") + std::string(kNotInReach));
}

void NameField::edit() {
    tb::TextInput* input = textInput();
    tb::TextField* f = field.get();
    if (!input || !f || !onlineBoard()) return;
    input->begin(f->text);
    f->focused = editing_ = true;
}

void NameField::update() {
    tb::TextInput* input = textInput();
    tb::TextField* f = field.get();
    if (!editing_ || !input || !f) return;
    f->text = input->text();
    if (input->finished() || !input->active()) save();
}

void NameField::onDisable() {
    if (editing_) save();
}

void NameField::save() {
    editing_ = false;
    tb::TextField* f = field.get();
    if (f) f->focused = false;
    tb::TextInput* input = textInput();
    if (input) input->end();
    tb::OnlineBoard* b = onlineBoard();
    if (!b || !f) return;
    std::string reason;
    if (b->setName(f->text, &reason))
        put(why.get(), f->text.empty() ? std::string() : std::string("Kept: sent with the next request"));
    else
        put(why.get(), reason);
}
