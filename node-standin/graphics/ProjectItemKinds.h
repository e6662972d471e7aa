#pragma once
// Every kind of item a graphics project may hold, taught to the item factory
// and the ticker's source readers, and the live registry made from the
// "ZiraSources" default, as the application does at start. Called once on the
// main thread before any project is opened, so none of a project's items is
// refused as unknown, whichever option opens it.

namespace standin {

void registerProjectItemKinds();

}  // namespace standin
