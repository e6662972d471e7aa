#pragma once
// What reading the node's graphics projects needs first: every kind of item
// a project may hold registered with the item factory (so none is refused as
// unknown), the tickers' source readers, and the live registry made from the
// "ZiraSources" default, as the application does at start. Once per process;
// later calls do nothing. Main thread.

namespace standin {

void prepareProjectReading();

}  // namespace standin
