# Writes OUTPUT, a C++ source holding each GLSL file of SOURCES (a list joined
# by "|") as a string view named by the file's stem, in the order given.
# Run at build time: cmake -DOUTPUT=... -DSOURCES=... -P EmbedShaders.cmake
string(REPLACE "|" ";" sources "${SOURCES}")
set(entries "")
foreach(source IN LISTS sources)
  get_filename_component(stem "${source}" NAME_WE)
  file(READ "${source}" text)
  if(text MATCHES "\\)glsl\"")
    message(FATAL_ERROR "${source} holds the raw string's closing mark")
  endif()
  string(APPEND entries "    {\"${stem}\", R\"glsl(${text})glsl\"},\n")
endforeach()
file(WRITE "${OUTPUT}.new"
  "// Generated from engine/render/shaders/*.glsl by EmbedShaders.cmake; do not edit.\n"
  "#include \"engine/render/shaders/EmbeddedShaders.h\"\n\n"
  "namespace engine::render::detail {\n\n"
  "const std::vector<EmbeddedShaderFile>& embeddedShaderFiles() {\n"
  "  static const std::vector<EmbeddedShaderFile> files = {\n${entries}  };\n"
  "  return files;\n}\n\n"
  "}  // namespace engine::render::detail\n")
# Left alone when nothing changed, so the library is not rebuilt for nothing.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
