/*
 * Validates project XML against a schema while libxml2 parses it, and answers with a description
 * of the faults, or none. The parsed schema comes from a process-wide cache shared between
 * threads, while each validation has its own parser, validator and error collector. The
 * asynchronous check runs the same validation on a global queue and hands its result to the
 * waiting thread under a mutex.
 */
#include "graphics/projects/document/ProjectSchemaValidation.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlschemas.h>

#include <algorithm>
#include <utility>
#include <map>
#include <memory>
#include <mutex>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"

namespace graphics::projects {

namespace {

// A description names the first few faults; a hostile file could hold millions.
inline constexpr std::size_t kReportedErrorLimit = 10;

struct SchemaDeleter {
  void operator()(xmlSchema* schema) const { xmlSchemaFree(schema); }
};

struct SchemaCache {
  std::mutex mutex;
  std::map<std::filesystem::path, std::shared_ptr<xmlSchema>> schemas;  // guarded by mutex
};

SchemaCache& schemaCache() {
  static SchemaCache* cache = new SchemaCache;  // never destroyed: validations may run during exit
  return *cache;
}

struct ErrorCollector {
  std::string text;
  std::size_t count = 0;
};

void collectError(void* context, xmlErrorPtr error) {
  auto* collector = static_cast<ErrorCollector*>(context);
  // The count goes up before the test, so faults 1 to 10 are described and the 11th and later are
  // only counted.
  if (!error || ++collector->count > kReportedErrorLimit) return;
  std::string message = error->message ? error->message : "unknown error";
  while (!message.empty() && message.back() == '\n') message.pop_back();
  if (!collector->text.empty()) collector->text += "\n";
  collector->text += "line " + std::to_string(error->line) + ": " + message;
}

std::shared_ptr<xmlSchema> loadSchema(const std::filesystem::path& path, ErrorCollector& errors) {
  SchemaCache& cache = schemaCache();
  // Held through the parse as well: of two threads asking for the same new path, the second waits
  // and then finds the schema in the map.
  std::lock_guard guard(cache.mutex);
  if (auto found = cache.schemas.find(path); found != cache.schemas.end()) return found->second;
  std::unique_ptr<xmlSchemaParserCtxt, void (*)(xmlSchemaParserCtxt*)> parser(
      xmlSchemaNewParserCtxt(path.c_str()), xmlSchemaFreeParserCtxt);
  if (!parser) return nullptr;
  xmlSchemaSetParserStructuredErrors(parser.get(), collectError, &errors);
  std::shared_ptr<xmlSchema> schema(xmlSchemaParse(parser.get()), SchemaDeleter());
  // A path that failed is not stored, so the next call tries it again. A stored schema is not read
  // again, even if its file changes.
  if (schema) cache.schemas.emplace(path, schema);
  return schema;
}

}  // namespace

std::string projectSchemaResourceName(std::string_view xsdVersion) {
  std::string version(xsdVersion.empty() ? "1.5" : xsdVersion);
  std::replace(version.begin(), version.end(), '.', '_');
  return "CGProject_" + version;
}

std::optional<std::string> validateProjectXML(std::string_view xml, const std::filesystem::path& schemaPath) {
  xmlInitParser();
  ErrorCollector errors;
  std::shared_ptr<xmlSchema> schema = loadSchema(schemaPath, errors);
  if (!schema) return errors.text.empty() ? "cannot read the schema '" + schemaPath.string() + "'" : errors.text;

  std::unique_ptr<xmlSchemaValidCtxt, void (*)(xmlSchemaValidCtxt*)> validator(xmlSchemaNewValidCtxt(schema.get()),
                                                                               xmlSchemaFreeValidCtxt);
  if (!validator) return std::string("out of memory");
  xmlSchemaSetValidStructuredErrors(validator.get(), collectError, &errors);
  // Checked as the parser announces each node: no tree is built, only the
  // declarations (entities, the internal subset) the parser keeps. No
  // network, no entity substitution, no external DTD.
  std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxt*)> parser(
      xmlCreateMemoryParserCtxt(xml.data(), static_cast<int>(std::min<std::size_t>(xml.size(), INT32_MAX))),
      xmlFreeParserCtxt);
  if (!parser) return std::string("out of memory");
  xmlCtxtUseOptions(parser.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  // The plug passes parser events on to this handler as well as to the validator. With the default
  // element and text callbacks left in, that would build the tree.
  xmlSAXHandler declarationsOnly = *parser->sax;
  declarationsOnly.startElementNs = nullptr;
  declarationsOnly.endElementNs = nullptr;
  declarationsOnly.startElement = nullptr;
  declarationsOnly.endElement = nullptr;
  declarationsOnly.characters = nullptr;
  declarationsOnly.ignorableWhitespace = nullptr;
  declarationsOnly.cdataBlock = nullptr;
  declarationsOnly.comment = nullptr;
  declarationsOnly.processingInstruction = nullptr;
  declarationsOnly.reference = nullptr;
  xmlSAXHandler* const ownHandler = std::exchange(parser->sax, &declarationsOnly);
  // Puts the validator's handler in front of declarationsOnly, so the exchange above has to come
  // first.
  xmlSchemaSAXPlugPtr plug = xmlSchemaSAXPlug(validator.get(), &parser->sax, &parser->userData);
  if (plug) {
    xmlParseDocument(parser.get());
    xmlSchemaSAXUnplug(plug);
  }
  // The validator judges only the events it received, so malformed text needs the wellFormed test
  // too. The collector is not attached to the parser, so a pure syntax error may leave no text and
  // gets the general message below.
  const bool valid = plug && parser->wellFormed && xmlSchemaIsValid(validator.get()) == 1;
  parser->sax = ownHandler;  // the context frees its own handler
  // xmlFreeParserCtxt does not free the document that holds the declarations.
  if (parser->myDoc) xmlFreeDoc(std::exchange(parser->myDoc, nullptr));
  if (!plug) return std::string("out of memory");
  if (valid) return std::nullopt;
  return errors.text.empty() ? std::string("the project file does not match its schema") : errors.text;
}

std::shared_ptr<ProjectSchemaCheck> ProjectSchemaCheck::start(std::shared_ptr<const std::string> xml,
                                                             std::filesystem::path schemaPath) {
  auto check = std::make_shared<ProjectSchemaCheck>();
  // The closure shares ownership of the check and the text, so both outlive a caller that stopped
  // waiting.
  auto work = [check, xml = std::move(xml), schemaPath = std::move(schemaPath)] {
    check->finish(validateProjectXML(*xml, schemaPath));
  };
  // A queue that refuses the work (full, shutting down) leaves it to the caller's thread.
  if (!platform::DispatchQueue::global().async(work)) work();
  return check;
}

void ProjectSchemaCheck::finish(std::optional<std::string> failure) {
  {
    // The result and done_ change under one lock, so a waiter that sees done_ true also sees the
    // result.
    std::lock_guard guard(mutex_);
    failure_ = std::move(failure);
    done_ = true;
  }
  finished_.notify_all();
}

std::optional<std::string> ProjectSchemaCheck::answer() {
  std::unique_lock lock(mutex_);
  // The predicate covers a check that finished before the wait began, and spurious wakeups.
  // failure_ is copied out, so answer() can be called again.
  if (!platform::waitOnCurrentClock(lock, finished_, kSchemaCheckWaitLimit, [this] { return done_; }))
    return std::string("the schema check did not finish in time");
  return failure_;
}

}  // namespace graphics::projects
