/*
 * Registers image, image sequence, movie, sound and live items with the item factory under the
 * names given here, then lets the text, shape, clock and background effect classes register
 * themselves, and ends with the ticker source readers.
 */
#include "graphics/projects/sources/ProjectItemKinds.h"

#include "graphics/items/base/CVNCGItemFactory.h"
#include "graphics/items/media/CVNAnalogClockItem.h"
#include "graphics/items/media/CVNBackgroundEffectItem.h"
#include "graphics/items/media/CVNCGImageItem.h"
#include "graphics/items/media/CVNCGImageSequenceItem.h"
#include "graphics/items/media/CVNCGMovieItem.h"
#include "graphics/items/media/CVNCGZiraItem.h"
#include "graphics/items/shapes/CVNShapeItem.h"
#include "graphics/items/text/item/CVNCGTextItem.h"
#include "graphics/projects/sources/TickerSourceReaders.h"

namespace graphics::projects {

void registerProjectItemKinds() {
  using namespace graphics::items;
  CVNCGItemFactory::registerItemClass<CVNCGImageItem>("image");
  CVNCGItemFactory::registerItemClass<CVNCGImageSequenceItem>("imageSequence");
  CVNCGItemFactory::registerItemClass<CVNCGMovieItem>("movie");
  // CVNCGSoundItem has no header of its own in the list above; it comes in through one of the
  // others, so check before removing an include that looks unused.
  CVNCGItemFactory::registerItemClass<CVNCGSoundItem>("sound");
  CVNCGItemFactory::registerItemClass<CVNCGZiraItem>("live");
  CVNCGTextItem::registerItemClasses();
  CVNShapeItem::registerItemClass();
  CVNAnalogClockItem::registerItemClass();
  CVNBackgroundEffectItem::registerItemClass();
  registerTickerSourceReaders();
}

}  // namespace graphics::projects
