// The save the killed-save test interrupts: opens the package FROM, titles
// it TITLE and saves it to TO (Save when they are one, else Save As). It
// stops itself right before the save and closes descriptor -1302 right
// after: the tracing test kills the save at one of the system calls between
// (so run on its own, it waits for a SIGCONT). Exits 0 saved, 1 used
// wrongly, 2 not opened, 3 not saved.
#include <unistd.h>

#include <csignal>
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
  std::raise(SIGSTOP);
  const platform::Status saved = document->saveToURL(to, graphics::projects::kXMLCGProjectType, operation);
  ::close(graphics::projects::testing::kSaveEndsMarker);
  if (!saved) std::fprintf(stderr, "%s\n", saved.error().describe().c_str());
  return saved ? 0 : 3;
}
