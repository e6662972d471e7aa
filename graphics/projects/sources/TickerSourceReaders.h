#pragma once
// Teaches dynamic tickers to read their sources from project files: the
// "webFeedTicker" and "watchFolderTicker" elements. Called once at start,
// before projects are opened. Any thread.

namespace graphics::projects {

void registerTickerSourceReaders();

}  // namespace graphics::projects
