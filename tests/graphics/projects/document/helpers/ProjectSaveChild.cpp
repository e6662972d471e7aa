// The save the killed-save test interrupts: opens the package FROM, titles
// it TITLE and saves it to TO (Save when they are one, else Save As). The
// save lies between two marker calls, close(-1301) and close(-1302), by
// which the tracing test finds the system calls it may kill the save at.
// Exits 0 saved, 1 used wrongly, 2 not opened, 3 not saved.
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "graphics/projects/document/CVNCGProjectDocument.h"
#include "tests/graphics/projects/document/helpers/ProjectSaveMarkers.h"

int main(int argc, char** argv) {
  using graphics::projects::CVNCGProjectDocument;
  using graphics::projects::DocumentBase;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FROM TO TITLE\n", argv[0]);
    return 1;
  }
  const std::filesystem::path from = argv[1], to = argv[2];
  auto document = CVNCGProjectDocument::create();
  if (platform::Status opened = document->readFromURL(from, graphics::projects::kXMLCGProjectType); !opened) {
    std::fprintf(stderr, "%s\n", opened.error().describe().c_str());
    return 2;
  }
  document->setTitle(argv[3]);
  const auto operation = from == to ? DocumentBase::SaveOperation::Save : DocumentBase::SaveOperation::SaveAs;
  ::close(graphics::projects::testing::kSaveBeginsMarker);
  const platform::Status saved = document->saveToURL(to, graphics::projects::kXMLCGProjectType, operation);
  ::close(graphics::projects::testing::kSaveEndsMarker);
  if (!saved) std::fprintf(stderr, "%s\n", saved.error().describe().c_str());
  return saved ? 0 : 3;
}
