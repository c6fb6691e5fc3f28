#include "apps/common/best_runs.h"

#include <algorithm>

#include "flow/sarkilar.h"
#include "platform/engine.h"
#include "platform/online_board.h"

namespace tb {

BestRuns::BestRuns(RunKeeper& keeper) : keeper_(keeper) {
    size_t most = 0;
    for (const ŞarkıSatırı& ş : şarkılar) most = std::max<size_t>(most, mostReplayFrames(ş));
    recorder_.reserve(most);
}

void BestRuns::frameDone(Engine& engine, float dt, OnlineBoard& online) {
    if (recorder_.frameDone(engine, std::min(dt, Time::maxFrame))) keeper_.offer(recorder_.replay());
    if (std::optional<RunKeeper::Kept> kept = keeper_.takeKept())
        online.sendRun(kept->song, std::string(kept->bytes.begin(), kept->bytes.end()));
}

}  // namespace tb
