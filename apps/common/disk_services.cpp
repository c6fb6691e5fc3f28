#include "apps/common/disk_services.h"

#include "apps/common/game_settings.h"
#include "apps/common/json_trace.h"
#include "backends/sqlite/sqlite_leaderboard.h"
#include "backends/sqlite/sqlite_store.h"
#include "backends/sqlite/sqlite_text_keep.h"
#include "platform/trace.h"

namespace tb {

DiskServices::DiskServices(const std::string& dataDir, bool traced, std::optional<BoardLink> board)
    : file_(openGameSettings(dataDir)),
      fileBoard_(std::make_unique<SqliteLeaderboard>(*file_, leaderboardBoards())),
      store_(file_.get()),
      board_(fileBoard_.get()) {
    if (board) {
        keep_ = std::make_unique<SqliteTextKeep>(*file_);
        for (const auto& [name, id] : leaderboardBoards()) board->setup.boards.push_back(name);
        online_ = std::make_unique<OnlineBoard>(*fileBoard_, *keep_, *board->http, std::move(board->setup));
        board_ = online_.get();
        if (traced) online_->setReportListener(traceBoardReport);
    }
    if (!traced) return;
    tracedStore_ = std::make_unique<TracingStore>(*file_);
    tracedBoard_ = std::make_unique<TracingLeaderboard>(*board_);
    store_ = tracedStore_.get();
    board_ = tracedBoard_.get();
}

DiskServices::~DiskServices() = default;

}  // namespace tb
