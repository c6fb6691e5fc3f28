// The replay file's reader against any bytes. Besides what the sanitizers
// catch, one property: what it reads writes out to a file that reads back to
// the same, byte for byte once written again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "apps/common/replay.h"

namespace {

[[noreturn]] void broken(const char* what, size_t size) {
    std::fprintf(stderr, "replay_fuzz: %s for a file of %zu bytes\n", what, size);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tb::Replay first;
    if (!tb::decodeReplay(std::span<const uint8_t>(data, size), first).empty()) return 0;
    std::vector<uint8_t> written = tb::encodeReplay(first);
    tb::Replay second;
    if (!tb::decodeReplay(written, second).empty()) broken("what was read does not read back", size);
    if (tb::encodeReplay(second) != written) broken("what was read back writes out otherwise", size);
    return 0;
}
