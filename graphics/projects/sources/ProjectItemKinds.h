#pragma once
// Every kind of item a graphics project may hold, taught to the item factory
// and the dynamic tickers' source readers. Called once before any project is
// opened, so none of a project's items is refused as unknown. Any thread.

namespace graphics::projects {

void registerProjectItemKinds();

}  // namespace graphics::projects
