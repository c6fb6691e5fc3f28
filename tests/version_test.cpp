// The version check: the page's reader, the check on the play scene with the
// headless network, and the whole path through the runner against real
// servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/common/json_trace.h"
#include "apps/tembrilo-sim/sim.h"
#include "platform/diag.h"
#include "services/VersiyonKontrol.h"
#include "services/versiyon_sayfasi.h"
#include "tests/game_fixture.h"
#include "tests/memory_output.h"
#include "tests/net_fixture.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// The s suffix makes the left operand a std::string, so + joins text. The play-scene test compares
// this string with the address the button opened, and the last runner test with a whole openurl
// trace line, so both need an exact match.
const std::string kStore = "https://"s + TEMBRILO_STORE_HOST + "/store/apps/details?id=com.Korvessa.Tembrilo";

TEST(VersiyonSayfasi, TakesTheTextFromTheFirstStartMarkerToTheFirstEndMarkerWithoutSpaces) {
    struct Case {
        std::string page;
        // nullopt means the page gives no version; an empty string means it gives one that is
        // empty. The two compare unequal, so the table keeps "<zidoruduve></zidoruduve>" and
        // "1.0.3" apart.
        std::optional<std::string> version;
    };
    // The start marker is 12 characters long, so position 11 is one less, which is what -1 plus
    // the marker's length comes to. "Version is " is 11 characters, which leaves "1.0.3"; with 11
    // digits the text is empty, and with 10 the end marker lies before the start. The six é are 12
    // bytes but 6 characters, so a reader counting bytes would wrongly find a version there.
    const Case cases[] = {
        {"<zidoruduve>1.0.3</zidoruduve>", "1.0.3"},
        {"<p>Sürüm: <zidoruduve> 1. 0 .3 </zidoruduve></p>\n", "1.0.3"},
        // Only U+0020 goes: a tab, a line break or a no-break space stays.
        {"<zidoruduve>1.0.3\t</zidoruduve>", "1.0.3\t"},
        {"<zidoruduve>\n1.0.3\n</zidoruduve>", "\n1.0.3\n"},
        {"<zidoruduve>1.0.3\u00a0</zidoruduve>", "1.0.3\u00a0"},
        {"<zidoruduve>   </zidoruduve>", ""},
        {"<zidoruduve></zidoruduve>", ""},
        // The first start marker counts; markup inside is part of the version.
        {"<zidoruduve>1<zidoruduve>2</zidoruduve>", "1<zidoruduve>2"},
        {"<zidoruduve><b>1.0.3</b></zidoruduve>x</zidoruduve>", "<b>1.0.3</b>"},
        // The end marker is searched from the start of the page.
        {"</zidoruduve><zidoruduve>1.0.3</zidoruduve>", std::nullopt},
        {"</zidoruduve>1.0.3<zidoruduve>", std::nullopt},
        {"<zidoruduve>1.0.3", std::nullopt},
        {"1.0.3", std::nullopt},
        {"", std::nullopt},
        // Without a start marker the text runs from position 11.
        {"Version is 1.0.3</zidoruduve>", "1.0.3"},
        {"12345678901</zidoruduve>", ""},
        {"1234567890</zidoruduve>", std::nullopt},
        // Positions are characters, not bytes: 11 characters are 15 bytes here,
        // and six letters of two bytes each end before position 11.
        {"Sürümünüz: 1.0.3</zidoruduve>", "1.0.3"},
        {"éééééé</zidoruduve>", std::nullopt},
        {"<zidoruduve>sürüm 1.0</zidoruduve>", "sürüm1.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(sayfadakiVersiyon(c.page), c.version) << "page: " << c.page;
}

// The play scene with the headless network: no network at all, or requests
// held open until the test answers them.
struct CheckOnScene : ::testing::Test {
    // Members are destroyed in reverse order: the engine goes first, while the services it was
    // built with still stand, and the store goes last because set holds its address.
    tb::MemoryStore store;
    tb::HeadlessServices set{{.store = &store}};
    tb::HeadlessHttp& http = set.http;
    tb::HeadlessApplication& app = set.app;
    std::unique_ptr<tb::Engine> engine;

    // Starts the play scene anew on the same services. The old engine is destroyed first, because
    // assigning the new one directly would build it while the old one still lived. hold is set
    // before the scene loads, so the scene's request already meets the wanted network. The lists
    // in http and app are not emptied here.
    void load(bool hold) {
        engine.reset();
        freshProcess();
        http.hold = hold;
        engine = std::make_unique<tb::Engine>(set.services());
        sahneyiKaydet(*engine);
        engine->loadSceneNow(oyunSahnesi);
    }
    void frames(int n) { tb::FixedClock(60).run(*engine, n); }
    // Finds hidden objects too, which panelShown() relies on: a closed panel must give false, not
    // an exception. Templates are skipped so that one with the same name is not taken for the live
    // object. A missing name throws, so callers can use the reference without a check.
    tb::GameObject& object(std::string_view name) const {
        for (tb::GameObject* g : engine->objects())
            if (g->name == name && !g->isTemplate()) return *g;
        throw std::runtime_error("no object " + std::string(name));
    }
    // Looked up again at each use, because a reference kept across load() or a scene change would
    // point into a scene that is gone.
    VersiyonKontrol& check() const { return *object(adlar::VersiyonKontrol).get<VersiyonKontrol>(); }
    bool panelShown() const { return object(adlar::panel).activeInHierarchy(); }
    // Puts the level into the text, so one comparison of string lists checks wording, order and
    // level together.
    std::vector<std::string> logs() const {
        std::vector<std::string> out;
        for (auto& e : app.logs) out.push_back((e.error ? "error: " : "") + e.text);
        return out;
    }
};

TEST_F(CheckOnScene, WithNoNetworkLogsOnlyTheVersionAndReleasesTheRequest) {
    load(false);
    frames(5);
    EXPECT_EQ(logs(), std::vector<std::string>{"Application Version : " TEMBRILO_VERSION});
    // The request is made even with no network; it is its failure that stays out of the log.
    EXPECT_EQ(http.urls, std::vector<std::string>{TEMBRILO_VERSION_URL});
    EXPECT_EQ(http.live(), 0u);
    EXPECT_FALSE(panelShown());
    EXPECT_FALSE(check().esitlik);
    // The next scene's request, after frames with none open, ends the same way.
    engine->loadScene(oyunSahnesi);
    frames(5);
    // http.urls keeps growing across scenes, so 2 means one request from each of the two loads.
    EXPECT_EQ(http.urls.size(), 2u);
    EXPECT_EQ(http.live(), 0u);
}

TEST_F(CheckOnScene, AVerdictSetsEsitlikAndTheOthersLeaveItAsItWas) {
    struct Case {
        tb::HttpResponse answer;
        std::vector<std::string> logs;  // after the version's
        // esitlik is compared only in the rows that reach a verdict. For the unreadable page and
        // the network error the expected value is the one set beforehand, so their false here is
        // never read.
        bool esitlik, panel;
    };
    const Case cases[] = {
        {{false, 200, "<zidoruduve>" TEMBRILO_VERSION "</zidoruduve>"}, {"Versiyonlar eşit"}, true, false},
        {{false, 200, "<zidoruduve>9.9.9</zidoruduve>"}, {"Eşit değil"}, false, true},
        {{false, 200, "no markers"},
         {"error: VersiyonKontrol: the version page has no version between its markers"},
         false,
         false},
        {{true, 0, ""}, {}, false, false},
    };
    // Both starting values are needed: from false alone, a check that cleared the flag on a failed
    // request would pass, and from true alone, one that never set it on equality would.
    for (bool before : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.answer.body + (before ? ", esitlik true before" : ""));
            // The application outlives the engine that load() replaces, so its log still holds the
            // previous case's lines. It is emptied before the load so that nothing the new scene
            // writes is lost.
            app.logs.clear();
            load(true);
            // Set while the request is still held open, so the answer comes after it and any
            // change to the flag is the answer's doing.
            check().esitlik = before;
            frames(3);
            // Fatal on purpose: without an open request there would be nothing for the answer to
            // go to, and the checks below would mean nothing.
            ASSERT_EQ(http.live(), 1u);
            http.answer(c.answer);
            frames(1);
            // The routine has ended and its request with it.
            EXPECT_EQ(http.live(), 0u);
            std::vector<std::string> want{"Application Version : " TEMBRILO_VERSION};
            want.insert(want.end(), c.logs.begin(), c.logs.end());
            EXPECT_EQ(logs(), want);
            // A verdict is exactly one log line that does not begin with "error"; rfind with
            // position 0 looks at the beginning only. "Eşit değil" gives true, the unreadable
            // page's line gives false, and the network error's empty list stops at the size test
            // before logs[0] is touched.
            bool verdict = c.logs.size() == 1 && c.logs[0].rfind("error", 0) != 0;
            EXPECT_EQ(check().esitlik, verdict ? c.esitlik : before);
            EXPECT_EQ(panelShown(), c.panel);
        }
}

TEST_F(CheckOnScene, ARequestIsReleasedWhenItsComponentGoesWhileItWaits) {
    load(true);
    frames(2);
    ASSERT_EQ(http.live(), 1u);
    // Counted while the check is still waiting, so that the difference of one below shows that its
    // routine ended and no other did.
    size_t routines = engine->routineCount();
    tb::destroy(object(adlar::VersiyonKontrol));
    frames(1);
    EXPECT_EQ(http.live(), 0u);
    EXPECT_EQ(engine->routineCount(), routines - 1);
}

TEST_F(CheckOnScene, AReloadReleasesTheWaitingRequestAndSendsANewOne) {
    load(true);
    frames(2);
    // Unlike loadSceneNow() in load(), this change happens in the frame that follows, and that one
    // frame must both drop the old request and send the new one.
    engine->loadScene(oyunSahnesi);
    frames(1);
    EXPECT_EQ(http.urls.size(), 2u);
    EXPECT_EQ(http.live(), 1u);  // the new scene's, the old one's gone
    // Only the new scene's request is open here, so the panel that then shows is the new scene's.
    http.answer({false, 200, "<zidoruduve>9.9.9</zidoruduve>"});
    frames(1);
    EXPECT_TRUE(panelShown());
    EXPECT_EQ(http.live(), 0u);
}

TEST_F(CheckOnScene, TheUpdatePanelOpensTheStoreListingAndHidesForGood) {
    load(true);
    frames(1);
    http.answer({false, 200, "<zidoruduve>9.9.9</zidoruduve>"});
    frames(1);
    ASSERT_TRUE(panelShown());
    // Being modal is what makes the panel take clicks meant for the controls behind it; the last
    // runner test shows the effect.
    EXPECT_TRUE(object(adlar::panel).get<tb::Panel>()->modal);
    object(adlar::guncelle).get<tb::Button>()->click();
    EXPECT_EQ(app.opened, std::vector<std::string>{kStore});
    // Opening the store does not close the panel; the player still has to close it with the other
    // button.
    EXPECT_TRUE(panelShown());
    object(adlar::guncellekapat).get<tb::Button>()->click();
    // Further frames after the close, to catch a check that would show the panel again later.
    frames(60);
    EXPECT_FALSE(panelShown());
    EXPECT_EQ(app.opened.size(), 1u);
}

bool has(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

// Builds the whole trace line, to be compared for equality: logLine("x", true) gives
// {"type":"log","text":"x","level":"error"}. The text goes in unescaped, so it must hold no quote,
// backslash or control character.
std::string logLine(const std::string& text, bool error = false) {
    return R"({"type":"log","text":")" + text + (error ? R"(","level":"error"})" : R"("})");
}

const std::string kVersionLine = logLine("Application Version : " TEMBRILO_VERSION);
const std::string kEqual = logLine("Versiyonlar eşit");
const std::string kDiffer = logLine("Eşit değil");
const std::string kUnreadable =
    logLine("VersiyonKontrol: the version page has no version between its markers", true);

// What one run of the runner showed of the check.
struct Seen {
    // Starts at a value that the tests' comparison with 0 rejects.
    int status = -1;
    std::vector<std::string> logs;  // the log lines after the version's
    std::string http;               // the http line
    bool panel = false;
    long long frames = 0;
    double seconds = 0;  // of the wall clock, for the whole run
    std::string err;
};

struct Runner : ::testing::Test {
    fs::path dir;
    // Proxies are switched off first, since one set in the environment would come between the
    // transfers and the servers on 127.0.0.1. mkdtemp writes the chosen name over the X's in the
    // string itself, so it needs a writable buffer, and dir is taken from it only afterwards.
    void SetUp() override {
        net::withoutProxies();
        std::string pattern = (fs::temp_directory_path() / "tembrilo-versiontest-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs within one test share the data directory, so what one run saves is there for the next.
    // An empty ca leaves the system's own certificate store in charge.
    tb::SimOptions options(const std::string& url, double timeout = 5, const std::string& ca = {}) const {
        tb::SimOptions o;
        o.dataDir = dir.string();
        o.trace = true;
        o.versionUrl = url;
        o.httpTimeout = timeout;
        o.caFile = ca;
        return o;
    }

    // Loads the scene, lets the network settle, and reads the state.
    Seen check(const tb::SimOptions& o) {
        freshProcess();
        Output out, err;
        Seen s;
        // The platform's diagnostics, which the runner leaves on standard error.
        tb::DiagSink before =
            tb::setDiagSink([&s](std::string_view line) { s.err.append(line).append("\n"); });
        auto began = std::chrono::steady_clock::now();
        {
            // The runner lives in its own block so that it has finished with both files before
            // they are read below. Its construction and destruction count towards the measured
            // seconds.
            tb::SimRunner r(o, out.file, err.file);
            // The order matters: "network" lets the request end, and "state" then reports the
            // panel as the answer left it.
            std::istringstream script("network\nstate\n");
            s.status = r.run(script, "check.sim");
        }
        s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        tb::setDiagSink(std::move(before));
        for (auto& l : err.lines()) s.err += l + "\n";
        bool version = false;
        for (const std::string& l : out.lines()) {
            // The version's line is expected in every run, so it is checked here once and kept out
            // of s.logs. Lines of other types are passed over, and if there are several http lines
            // the last one stays.
            if (l == kVersionLine) {
                version = true;
            } else if (has(l, R"("type":"log")")) {
                s.logs.push_back(l);
            } else if (has(l, R"("type":"http")")) {
                s.http = l;
            } else if (has(l, R"("type":"state")")) {
                s.panel = has(l, R"(,"panel":true)");
                // The searched key with its quotes and colon is 8 characters, so at is the first
                // character of the number; stoll stops at the first character that is not a digit.
                size_t at = l.find(R"("frame":)") + 8;
                s.frames = std::stoll(l.substr(at));
            }
        }
        EXPECT_TRUE(version) << "no version line";
        return s;
    }
    Seen check(const std::string& url, double timeout = 5, const std::string& ca = {}) {
        return check(options(url, timeout, ca));
    }
};

struct Page {
    std::string path;
    int status;
    std::string body;
    std::vector<std::string> logs;  // after the version's
    bool panel;
};

TEST_F(Runner, ReadsWhateverPageTheServerGives) {
    // The rows with a literal "1.0.3" expect equality, so they hold while TEMBRILO_VERSION is
    // 1.0.3 and must change with it. "/older" expects the panel as well: versions are compared as
    // equal or not, never as lower or higher. The 404 row shows that the status does not matter
    // when the markers are there. The binary rows give their length because a NUL would otherwise
    // end the string: 4 + 30 + 2 = 36 bytes.
    const Page pages[] = {
        {"/equal", 200, "<html><zidoruduve>" TEMBRILO_VERSION "</zidoruduve></html>", {kEqual}, false},
        {"/newer", 200, "<zidoruduve>1.0.4</zidoruduve>", {kDiffer}, true},
        {"/older", 200, "<zidoruduve>1.0.2</zidoruduve>", {kDiffer}, true},
        {"/spaces", 200, "<zidoruduve> 1. 0 .3 </zidoruduve>", {kEqual}, false},
        {"/tab", 200, "<zidoruduve>1.0.3\t</zidoruduve>", {kDiffer}, true},
        {"/linebreak", 200, "<zidoruduve>\n1.0.3\n</zidoruduve>", {kDiffer}, true},
        {"/longer", 200, "<zidoruduve>1.0.3.0</zidoruduve>", {kDiffer}, true},
        {"/lettered", 200, "<zidoruduve>v1.0.3</zidoruduve>", {kDiffer}, true},
        {"/nomarkers", 200, "1.0.3", {kUnreadable}, false},
        {"/reversed", 200, "</zidoruduve>1.0.3<zidoruduve>", {kUnreadable}, false},
        {"/endat11", 200, "Version is 1.0.3</zidoruduve>", {kEqual}, false},
        {"/endat10", 200, "1234567890</zidoruduve>", {kUnreadable}, false},
        {"/errorwithmarkers", 404, "<h1>Not here</h1><zidoruduve>1.0.3</zidoruduve>", {kEqual}, false},
        {"/errorwithout", 500, "<h1>Server error</h1>", {kUnreadable}, false},
        // Not text at all: bytes of every value, NULs among them, read as they are.
        {"/binary", 200, std::string("\x00\xff\xfe\x01<zidoruduve>1.0.3</zidoruduve>\x00\x80", 36), {kEqual}, false},
        {"/binarynomarkers", 200, std::string("\x00\x01\x02\xff\xfe\x7f\x00", 7), {kUnreadable}, false},
        // Exactly at the cap is still a page.
        {"/atcap", 200, std::string(65536 - 30, 'x') + "<zidoruduve>1.0.3</zidoruduve>", {kEqual}, false},
    };
    // Guards the last row, which must stay last: the markers and version take 12 + 5 + 13 = 30
    // bytes, so the padding of 65536 - 30 brings the body exactly to the cap.
    ASSERT_EQ(pages[std::size(pages) - 1].body.size(), 65536u);
    net::Running<httplib::Server> server;
    for (const Page& p : pages)
        server->Get(p.path, [&p](const httplib::Request&, httplib::Response& res) {
            res.status = p.status;
            res.set_content(p.body, "text/html");
        });
    server.start();
    for (const Page& p : pages) {
        SCOPED_TRACE(p.path);
        Seen s = check(server.url("http", p.path));
        EXPECT_EQ(s.status, 0) << s.err;
        EXPECT_EQ(s.logs, p.logs);
        EXPECT_EQ(s.panel, p.panel);
        // The comma after the number makes the match cover the whole status.
        EXPECT_TRUE(has(s.http, R"("status":)" + std::to_string(p.status) + ",")) << s.http;
    }
}

// A network error: the version is the only log line, no panel, and the
// platform says why on standard error and in the trace.
void expectNetworkError(const Seen& s, const std::string& why) {
    EXPECT_EQ(s.status, 0);
    // The message is evaluated only when the expectation fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(s.logs.empty()) << s.logs.front();
    EXPECT_FALSE(s.panel);
    EXPECT_TRUE(has(s.http, R"("error":")")) << s.http;
    EXPECT_TRUE(has(s.http, why)) << s.http;
    EXPECT_TRUE(has(s.err, "http: GET ")) << s.err;
}

TEST_F(Runner, TransportFailuresAreNetworkErrors) {
    net::Running<httplib::Server> server;
    server->Get("/overcap", [](const httplib::Request&, httplib::Response& res) {
        // 30 + 65536 bytes, 30 over the cap. The version stands at the very beginning, so the test
        // also shows that a page cut off at the cap is not read for what had already arrived.
        res.set_content("<zidoruduve>1.0.3</zidoruduve>" + std::string(65536, 'x'), "text/html");
    });
    // No length given: only the count of bytes received can stop it.
    server->Get("/overcapchunked", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/html", [](size_t offset, httplib::DataSink& sink) {
            // The first chunk is 30 bytes and the rest 1024 each, so a client that kept reading
            // would get 81950 bytes before the end. A failed write returns false, which ends the
            // response when the client has hung up.
            if (offset >= 80 * 1024) {
                sink.done();
                return true;
            }
            std::string chunk = offset == 0 ? "<zidoruduve>1.0.3</zidoruduve>" : std::string(1024, 'x');
            return sink.write(chunk.data(), chunk.size());
        });
    });
    server->Get("/page", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<zidoruduve>1.0.4</zidoruduve>", "text/html");
    });
    // The target is a working page with a newer version, so if the redirect were followed the log
    // line and the panel would give it away.
    server->Get("/tohttp", [&server](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(server.url("http", "/page"), 302);
    });
    server.start();
    expectNetworkError(check(server.url("http", "/overcap")), "the body is over 64 KiB");
    expectNetworkError(check(server.url("http", "/overcapchunked")), "the body is over 64 KiB");
    // Redirects go to https only, also from plain http.
    expectNetworkError(check(server.url("http", "/tohttp")), "redirected to an address that is not https");
    expectNetworkError(check("http://127.0.0.1:" + std::to_string(net::closedPort()) + "/"),
                       "Couldn't connect");
}

// A call with a method, headers and a body arrives as made; the answer's
// Retry-After is read back; the diagnostics and trace lines show neither the
// headers nor the body.
TEST_F(Runner, ACallGoesWithItsMethodHeadersAndBodyAndKeepsItsSecretsOutOfTheLines) {
    net::Running<httplib::Server> server;
    std::string seen;
    server->Put("/me", [&seen](const httplib::Request& req, httplib::Response& res) {
        seen = req.method + " " + req.get_header_value("Authorization") + " " +
               req.get_header_value("Content-Type") + " " + req.body;
        res.status = 429;
        res.set_header("Retry-After", "7");
        res.set_content("{}", "application/json");
    });
    server.start();
    Output out;
    // From here to the restoring calls the process-wide sinks point at locals of this test.
    tb::JsonLineSink sink(out.file);
    tb::TraceSink* before = tb::setTraceSink(&sink);
    std::string diags;
    tb::DiagSink beforeDiag = tb::setDiagSink([&diags](std::string_view l) { diags.append(l).append("\n"); });
    tb::CurlHttp http(tb::CurlOptions::timingOutAfter(5));
    auto call = [&http](std::string method, std::string url) {
        tb::HttpCall c;
        c.method = std::move(method);
        c.url = std::move(url);
        c.headers = {{"Authorization", "Bearer s3cret"}, {"Content-Type", "application/json"}};
        c.body = R"({"name":"s3cret-body"})";
        return http.send(std::move(c));
    };
    // Both calls are sent before the first endOfFrame(), so they are under way together and each
    // answer must be found by its own id.
    tb::Http::Id answered = call("PUT", server.url("http", "/me"));
    tb::Http::Id refused = call("POST", "http://127.0.0.1:" + std::to_string(net::closedPort()) + "/x");
    // Longer than the 5 second time-out of the calls, so a stuck transfer should end by itself
    // before this loop gives up.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (http.pending() > 0 && std::chrono::steady_clock::now() < until) {
        // The transfers are taken forward from here, as they would be at the end of a game's
        // frame; the short sleep keeps the loop from spinning.
        http.endOfFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Put back before the ASSERT below, which returns at once on failure and would otherwise leave
    // the process with sinks that refer to destroyed locals.
    tb::setTraceSink(before);
    tb::setDiagSink(std::move(beforeDiag));
    ASSERT_TRUE(http.response(answered) && http.response(refused));
    EXPECT_EQ(seen, R"(PUT Bearer s3cret application/json {"name":"s3cret-body"})");
    // A 429 is an ordinary answer with its status and headers; only the refused connection below
    // is a network error.
    EXPECT_EQ(http.response(answered)->status, 429);
    EXPECT_EQ(http.response(answered)->retryAfter, "7");
    EXPECT_TRUE(http.response(refused)->networkError);
    EXPECT_TRUE(has(diags, "http: POST http://127.0.0.1:")) << diags;
    std::string lines;
    for (const std::string& l : out.lines()) lines += l + "\n";
    // Shows that the call did reach the trace, without which the absence checked next would prove
    // nothing. The searched "s3cret" is part of both the token and the body, so one search covers
    // both.
    EXPECT_TRUE(has(lines, R"("method":"PUT")")) << lines;
    EXPECT_FALSE(has(lines + diags, "s3cret")) << lines << diags;
}

TEST_F(Runner, AServerThatNeverAnswersIsGivenUpAtTheTimeOutWhileFramesGoOn) {
    net::SilentServer silent;
    Seen s = check("http://127.0.0.1:" + std::to_string(silent.port()) + "/", 1.0);
    expectNetworkError(s, "Operation timed out");
    // One connection shows that the run did reach the server, and that it did not try again after
    // the time-out.
    EXPECT_EQ(silent.accepted(), 1);
    // Not before the time-out, and well before the platform's own (10 s to connect, 20 s in all).
    EXPECT_GE(s.seconds, 0.95);
    EXPECT_LT(s.seconds, 10.0);
    // A frame that waited on the network would have left a handful in that second.
    EXPECT_GT(s.frames, 1000);
}

TEST_F(Runner, AReloadOrTheEndOfTheRunStopsTheTransferItsRoutineWaitedOn) {
    net::SilentServer silent;
    freshProcess();
    Output out, err;
    // Runs one frame at a time until the condition holds or 10 seconds pass. The condition is
    // asked once more at the end, so the result is right even if it came true at the deadline.
    auto waitFor = [&](tb::SimRunner& r, auto done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            EXPECT_EQ(r.command("frames 1"), "");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    };
    {
        tb::SimRunner r(options("http://127.0.0.1:" + std::to_string(silent.port()) + "/", 0), out.file,
                        err.file);
        ASSERT_TRUE(waitFor(r, [&] { return silent.accepted() == 1; }));
        // Goes through the first screen into a song, pauses and returns to the main menu, which
        // loads the scene again: the new check makes a second connection and the first one must be
        // closed.
        for (const char* c :
             {"click kalibretamam", "click play", "click şarkı1", "click durdur", "click anamenu"})
            ASSERT_EQ(r.command(c), "") << c;
        EXPECT_TRUE(waitFor(r, [&] { return silent.accepted() == 2 && silent.closed() == 1; }))
            << silent.accepted() << " made, " << silent.closed() << " closed";
    }
    // The runner is gone and no frames run any more. The wait is only for the server to notice
    // that the second connection was closed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (silent.closed() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(silent.closed(), 2);
}

// An authority, a server certificate it signed for 127.0.0.1, one it signed
// for another name, and one for 127.0.0.1 signed by nobody but itself.
struct Tls : Runner {
    // The three server certificates are made for one key, so key goes with any of them, and what
    // differs between the tests is the certificate alone.
    fs::path ca, key, good, elsewhere, selfSigned;
    void SetUp() override {
        Runner::SetUp();
        auto caKey = net::Pki::key(), serverKey = net::Pki::key();
        auto caCert = net::Pki::cert("Tembrilo Test Authority", caKey.get(), true, "");
        ca = dir / "ca.pem";
        key = dir / "server.key";
        good = dir / "good.pem";
        elsewhere = dir / "elsewhere.pem";
        selfSigned = dir / "self.pem";
        net::Pki::write(ca, caCert.get());
        net::Pki::write(key, serverKey.get());
        net::Pki::write(good, net::Pki::cert("127.0.0.1", serverKey.get(), false, "IP:127.0.0.1",
                                             caCert.get(), caKey.get())
                                  .get());
        net::Pki::write(elsewhere, net::Pki::cert("elsewhere.test", serverKey.get(), false,
                                                  "DNS:elsewhere.test", caCert.get(), caKey.get())
                                       .get());
        // With no issuer passed, the certificate is signed with its own key. It names the right
        // address, so only the missing authority can be the reason to refuse it.
        net::Pki::write(selfSigned,
                        net::Pki::cert("127.0.0.1", serverKey.get(), false, "IP:127.0.0.1").get());
    }
    // self is the server's own address, put before the redirect targets and copied into the
    // handlers because they outlive this call. Tests that ask for /page alone can pass anything.
    static void serve(httplib::Server& s, const std::string& self) {
        s.Get("/page", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<zidoruduve>1.0.4</zidoruduve>", "text/html");
        });
        s.Get("/loop", [self](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(self + "/loop", 302);
        });
        // /hops/N takes N redirects to reach the page.
        s.Get(R"(/hops/(\d+))", [self](const httplib::Request& req, httplib::Response& res) {
            // /hops/0 still redirects, to /page. So /hops/4 goes through 3, 2, 1 and 0 to the
            // page, five redirects in all, and /hops/5 needs a sixth.
            int n = std::stoi(req.matches[1]);
            res.set_redirect(n == 0 ? self + "/page" : self + "/hops/" + std::to_string(n - 1), 302);
        });
    }
};

TEST_F(Tls, ACertificateFromTheGivenAuthorityForThisAddressIsTrusted) {
    net::Running<httplib::SSLServer> server(good.c_str(), key.c_str());
    serve(*server, "https://127.0.0.1");
    server.start();
    std::string page = server.url("https", "/page");
    Seen s = check(page, 5, ca.string());
    EXPECT_EQ(s.logs, std::vector<std::string>{kDiffer}) << s.err;
    EXPECT_TRUE(s.panel);
    // Without the authority the system's store does not know it.
    expectNetworkError(check(page, 5), "unable to get local issuer certificate");
}

TEST_F(Tls, ASelfSignedCertificateOrAnotherNameIsRefused) {
    net::Running<httplib::SSLServer> self(selfSigned.c_str(), key.c_str());
    serve(*self, "");
    self.start();
    expectNetworkError(check(self.url("https", "/page"), 5), "self-signed certificate");
    net::Running<httplib::SSLServer> other(elsewhere.c_str(), key.c_str());
    serve(*other, "");
    other.start();
    // The authority is given here, so the chain itself is accepted and the name is the only thing
    // left to refuse.
    expectNetworkError(check(other.url("https", "/page"), 5, ca.string()),
                       "no alternative certificate subject name matches");
}

TEST_F(Tls, RedirectsAreFollowedFiveTimesAndOnlyToHttps) {
    net::Running<httplib::Server> plain;
    plain->Get("/page", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<zidoruduve>1.0.4</zidoruduve>", "text/html");
    });
    plain.start();
    net::Running<httplib::SSLServer> server(good.c_str(), key.c_str());
    // The port has to be known before the handlers are registered, since their redirects carry the
    // full address; so bind comes first and start last.
    server.bind();
    std::string self = server.url("https", "");
    serve(*server, self);
    server->Get("/tohttp", [&plain](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(plain.url("http", "/page"), 302);
    });
    server.start();

    Seen five = check(self + "/hops/4", 5, ca.string());  // 4 hops, then the page: 5 redirects
    EXPECT_EQ(five.logs, std::vector<std::string>{kDiffer}) << five.err;
    expectNetworkError(check(self + "/hops/5", 5, ca.string()), "Maximum (5) redirects followed");
    expectNetworkError(check(self + "/loop", 5, ca.string()), "Maximum (5) redirects followed");
    expectNetworkError(check(self + "/tohttp", 5, ca.string()), "redirected to an address that is not https");
}

TEST_F(Runner, TheUpdatePanelTakesEveryClickWhileShownEvenOverTheFirstScreen) {
    net::Running<httplib::Server> server;
    server->Get("/page", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<zidoruduve>1.0.4</zidoruduve>", "text/html");
    });
    server.start();
    freshProcess();
    Output out, err;
    {
        tb::SimRunner r(options(server.url("http", "/page")), out.file, err.file);
        EXPECT_EQ(r.command("network"), "");
        // command() returns an empty string when the command worked and the reason when it did
        // not, so this also fixes the wording of the refusal.
        EXPECT_EQ(r.command("click kalibretamam"),
                  R"(control "kalibretamam" is behind "panel", which takes every click while shown)");
        EXPECT_EQ(r.command("click guncelle"), "");
        EXPECT_EQ(r.command("click guncellekapat"), "");
        EXPECT_EQ(r.command("click guncelle"), R"(control "guncelle" is not shown)");
        // The same click that was refused above now works, so closing the panel gives the first
        // screen its clicks back.
        EXPECT_EQ(r.command("click kalibretamam"), "");
    }
    std::vector<std::string> opened;
    for (const std::string& l : out.lines())
        if (has(l, R"("type":"openurl")")) opened.push_back(l);
    // Exactly one line: neither the refused clicks nor the closing button opened the store.
    EXPECT_EQ(opened, std::vector<std::string>{R"({"type":"openurl","url":")" + kStore + R"("})"});
}

}  // namespace
