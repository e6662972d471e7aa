/*
 * Registers the item kinds with the graphics layer first, then has the shared live source
 * controller load its sources from the preferences.
 */
#include "node-standin/graphics/ProjectItemKinds.h"

#include "graphics/projects/sources/ProjectItemKinds.h"
#include "media/live/CVNZiraSourceController.h"

namespace standin {

void registerProjectItemKinds() {
  graphics::projects::registerProjectItemKinds();
  media::CVNZiraSourceController::sharedZiraSourceController().loadZiraSourcesFromPrefs();
}

}  // namespace standin
