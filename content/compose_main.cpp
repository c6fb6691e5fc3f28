// tembrilo-compose: writes the soundtrack into a folder, each piece as a
// MIDI file and as the Ogg Vorbis and MP3 files the synthesizer renders from it.
// Pieces render side by side; a file appears whole or not at all.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "content/compose.h"
#include "content/midi.h"
#include "content/render.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void usage(const std::string& problem) {
    std::fprintf(
        stderr,
        "tembrilo-compose: %s\n"
        "usage: tembrilo-compose --soundfont FILE --out DIR [--jobs N] [--synth-threads N] [--quality Q] "
        "[--mp3-quality N]\n"
        "  --soundfont FILE  a General MIDI soundfont (.sf2)\n"
        "  --out DIR         where the .mid and .ogg files go (made when missing)\n"
        "  --jobs N          pieces rendered at once (default: half the cores, at most 6)\n"
        "  --synth-threads N threads of each piece's synthesizer (default: 2 when cores are left over)\n"
        "  --quality Q       Vorbis quality, -0.1 to 1 (default 0.2)\n"
        "  --mp3-quality N   MP3 VBR quality, 0 (best) to 9 (default 6)\n",
        problem.c_str());
    std::exit(2);
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::path partial = path;
    partial += ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + partial.string());
    }
    fs::rename(partial, path);
}

}  // namespace

int main(int argc, char** argv) {
    content::RenderSettings settings;
    fs::path out;
    // Each piece takes an encoding thread besides its synthesizer's: half the
    // cores' worth of pieces at once (the six songs at most), and a second
    // synthesizer thread each where cores are left over.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    unsigned jobs = std::clamp(cores / 2, 1u, 6u);
    bool threadsGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(std::string(a) + " needs a value");
            return argv[++i];
        };
        if (a == "--soundfont") {
            settings.soundfont = value();
        } else if (a == "--out") {
            out = value();
        } else if (a == "--jobs") {
            std::string v = value();
            char* end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            if (*end || n < 1 || n > 64) usage("--jobs takes a whole number from 1 to 64, not \"" + v + "\"");
            jobs = unsigned(n);
        } else if (a == "--synth-threads") {
            std::string v = value();
            char* end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            if (*end || n < 1 || n > 16)
                usage("--synth-threads takes a whole number from 1 to 16, not \"" + v + "\"");
            settings.synthThreads = int(n);
            threadsGiven = true;
        } else if (a == "--quality") {
            std::string v = value();
            char* end = nullptr;
            float q = std::strtof(v.c_str(), &end);
            if (*end || !(q >= -0.1f && q <= 1.0f))
                usage("--quality takes a number from -0.1 to 1, not \"" + v + "\"");
            settings.quality = q;
        } else if (a == "--mp3-quality") {
            std::string v = value();
            char* end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            if (*end || v.empty() || n < 0 || n > 9)
                usage("--mp3-quality takes a whole number from 0 to 9, not \"" + v + "\"");
            settings.mp3Quality = int(n);
        } else {
            usage("unknown argument \"" + std::string(a) + "\"");
        }
    }
    if (settings.soundfont.empty()) usage("--soundfont is missing");
    if (!threadsGiven) settings.synthThreads = cores > 2 * jobs ? 2 : 1;
    if (out.empty()) usage("--out is missing");
    if (!fs::is_regular_file(settings.soundfont)) {
        std::fprintf(stderr, "tembrilo-compose: no soundfont at %s\n", settings.soundfont.c_str());
        return 1;
    }

    auto wallStart = std::chrono::steady_clock::now();
    try {
        fs::create_directories(out);
        std::vector<content::Piece> pieces = content::soundtrack();
        std::vector<std::vector<uint8_t>> midi;
        for (const content::Piece& p : pieces) {
            midi.push_back(content::writeMidi(p.score));
            writeFile(out / (p.file + ".mid"), midi.back());
            // The file holds the loop once; its sound comes from three times round.
            if (p.score.loops) midi.back() = content::writeMidi(content::repeated(p.score, 3));
        }
        // Longest first, so the last piece to start is a short one.
        std::vector<size_t> order(pieces.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(),
                  [&](size_t a, size_t b) { return pieces[a].score.length() > pieces[b].score.length(); });

        std::atomic<size_t> next{0};
        std::mutex m;
        std::exception_ptr failure;
        double audio = 0;
        auto worker = [&] {
            for (size_t k; (k = next++) < order.size();) {
                const content::Piece& p = pieces[order[k]];
                try {
                    content::Rendered r =
                        p.score.loops ? content::renderLoop(midi[order[k]], p.score.length(), settings)
                                      : content::render(midi[order[k]], p.score.length(), settings);
                    writeFile(out / (p.file + ".ogg"), r.ogg);
                    writeFile(out / (p.file + ".mp3"), r.mp3);
                    std::lock_guard lock(m);
                    audio += p.score.length();
                    std::printf("tembrilo-compose: %s %.2f s, .ogg %.2f MB, .mp3 %.2f MB, peak %.2f\n",
                                p.file.c_str(), p.score.length(), double(r.ogg.size()) / 1e6,
                                double(r.mp3.size()) / 1e6, double(r.peak));
                } catch (...) {
                    std::lock_guard lock(m);
                    if (!failure) failure = std::current_exception();
                    next = order.size();
                }
            }
        };
        std::vector<std::thread> threads;
        for (unsigned j = 0; j < std::min<size_t>(jobs, pieces.size()); ++j) threads.emplace_back(worker);
        for (std::thread& t : threads) t.join();
        if (failure) std::rethrow_exception(failure);
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        std::printf(
            "tembrilo-compose: %zu pieces, %.0f s of audio in %.1f s (%.0f times real time) into %s\n",
            pieces.size(), audio, wall, audio / wall, out.string().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tembrilo-compose: %s\n", e.what());
        return 1;
    }
    return 0;
}
