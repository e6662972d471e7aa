/*
 * Opens the display connection, starts a GL worker on it and uses that worker to compile shaders
 * and link pipelines. create first probes the context there, refusing anything older than OpenGL
 * 3.3 and keeping the texture size limit that newTexture checks against. Pipeline requests look in
 * a mutex-guarded map, and only a miss reaches linkPipelineState, which hands the work to the
 * worker and waits. Answers travel in shared objects that the tasks capture by value, so they stay
 * valid for a task that outlasts its wait.
 */
#include "platform/gpu/Device.h"

#include <GL/glcorearb.h>

#include "platform/gpu/DisplayConnection.h"
#include "platform/gpu/GlState.h"
#include "platform/gpu/GlWorker.h"

namespace platform::gpu {
namespace {

// Compiling on a software rasteriser under load can take seconds.
constexpr auto kCompileTimeout = std::chrono::seconds(60);
constexpr auto kSetUpTimeout = std::chrono::seconds(10);

// The code is 1 for each failure, so callers can tell them apart only by the text.
Error gpuError(std::string description) { return Error(kGpuErrorDomain, 1, std::move(description)); }

// GL counts the terminating null in the length and reports 0 when there is no log, so max keeps
// the buffer at one character or more. Returning c_str() cuts the text at the null: a log of 12
// characters has length 13 and comes back as 12.
std::string shaderLog(GLuint shader) {
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
  glGetShaderInfoLog(shader, length, nullptr, log.data());
  return log.c_str();
}

// Treats the length as shaderLog does. Read the log before deleting the program, as it goes with
// it.
std::string programLog(GLuint program) {
  GLint length = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
  glGetProgramInfoLog(program, length, nullptr, log.data());
  return log.c_str();
}

// Parameter blocks and textures are found by binding, as encoders set them.
void bindProgramInputs(GLuint program) {
  // GLSL 3.30 cannot state bindings in the shader without an extension, so they are assigned by
  // name once the program is linked.
  const std::pair<const char*, std::uint32_t> blocks[] = {
      {"TargetRows", detail::kTargetRowsBinding},
      {"VertexBuffer1", detail::kVertexBlockBinding + 1},
      {"FragmentBuffer0", detail::kFragmentBlockBinding},
      {"FragmentBuffer1", detail::kFragmentBlockBinding + 1},
      {"FragmentBuffer2", detail::kFragmentBlockBinding + 2},
  };
  for (const auto& [name, binding] : blocks) {
    const GLuint index = glGetUniformBlockIndex(program, name);
    // A block that the shaders do not declare, or that the linker dropped as unused, has no index
    // and is skipped.
    if (index != GL_INVALID_INDEX) glUniformBlockBinding(program, index, binding);
  }
  // glUniform1i writes to the program in use, so it has to be made current for the sampler loop.
  glUseProgram(program);
  const char* samplers[] = {"texture0", "texture1", "texture2"};
  for (GLint unit = 0; unit < 3; ++unit) {
    const GLint location = glGetUniformLocation(program, samplers[unit]);
    // The location is -1 for a sampler the program does not use. Otherwise the number in the name
    // is the unit: texture2 reads unit 2.
    if (location >= 0) glUniform1i(location, unit);
  }
  glUseProgram(0);
}

}  // namespace

Result<std::shared_ptr<Device>> Device::create() {
  auto display = detail::DisplayConnection::open();
  if (!display) return display.error();
  std::shared_ptr<Device> device(new Device);
  device->display_ = display.value();
  // Raised: an output's rendering thread may wait on its compiles.
  device->worker_ = std::make_unique<detail::GlWorker>(device->display_, "GPU Device", true);
  if (!device->worker_->isReady()) return gpuError(device->worker_->failure());
  struct Answer {
    GLint major = 0, minor = 0, maxSize = 0;
    std::string renderer;
  };
  // Shared with the task and not kept on the stack, since create may have returned on a timeout
  // before the task writes its answer.
  auto answer = std::make_shared<Answer>();
  const bool answered = device->worker_->runAndWait(
      [answer](detail::GlState&) {
        glGetIntegerv(GL_MAJOR_VERSION, &answer->major);
        glGetIntegerv(GL_MINOR_VERSION, &answer->minor);
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &answer->maxSize);
        // The string belongs to GL, so it is copied while still on the GL thread; null becomes an
        // empty name.
        const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        answer->renderer = renderer != nullptr ? renderer : "";
      },
      kSetUpTimeout);
  if (!answered) return gpuError("The GPU did not answer in time");
  // Folds the version into one number: 3.2 gives 32 and is refused, 3.3 gives 33 and passes, as
  // does 4.6 with 46.
  if (answer->major * 10 + answer->minor < 33) {
    return gpuError("OpenGL " + std::to_string(answer->major) + "." + std::to_string(answer->minor) +
                    " is older than 3.3");
  }
  device->name_ = answer->renderer;
  device->maxTextureSize_ = static_cast<std::size_t>(answer->maxSize);
  return device;
}

Device::~Device() = default;

std::shared_ptr<CommandQueue> Device::newCommandQueue(std::string label, QueuePriority priority) {
  return std::make_shared<CommandQueue>(display_, std::move(label), priority);
}

Result<std::shared_ptr<Texture>> Device::newTexture(const TextureDescriptor& descriptor) {
  if (!isKnownPixelFormat(static_cast<std::uint32_t>(descriptor.pixelFormat))) {
    return gpuError("Unknown pixel format " + std::to_string(static_cast<std::uint32_t>(descriptor.pixelFormat)));
  }
  // The limits apply to the width as stored for this format, while the messages quote the width
  // the caller asked for.
  const std::size_t width = storedWidth(descriptor.pixelFormat, descriptor.width);
  if (width == 0 || descriptor.height == 0) return gpuError("A texture cannot be empty");
  if (width > maxTextureSize_ || descriptor.height > maxTextureSize_) {
    return gpuError("A texture of " + std::to_string(descriptor.width) + "x" + std::to_string(descriptor.height) +
                    " is larger than the GPU's " + std::to_string(maxTextureSize_));
  }
  const std::size_t levels = descriptor.mipmapLevelCount;
  // The base image counts as a level, so one is the minimum; the upper bound also comes from the
  // stored width.
  if (levels == 0 || levels > mipmapLevelCountFor(width, descriptor.height)) {
    return gpuError("A texture of " + std::to_string(descriptor.width) + "x" + std::to_string(descriptor.height) +
                    " cannot have " + std::to_string(levels) + " mipmap levels");
  }
  return std::make_shared<Texture>(display_, descriptor);
}

Result<std::shared_ptr<Texture>> Device::newRenderTarget(PixelFormat format, std::size_t width, std::size_t height,
                                                         const std::string& label, DrawingRows rows) {
  // Goes through newTexture, so the same limits hold, with a single mipmap level. A refusal gets
  // the label in front: "Glow: A texture cannot be empty".
  auto made = newTexture(
      {format, width, height, kTextureUsageShaderRead | kTextureUsageShaderWrite | kTextureUsageRenderTarget, 1, rows});
  if (!made) return gpuError(label + ": " + made.error().localizedDescription);
  made.value()->setLabel(label);
  return made;
}

std::shared_ptr<SamplerState> Device::newSamplerState(const SamplerDescriptor& descriptor) {
  return std::make_shared<SamplerState>(display_, descriptor);
}

// Needs a current context, so it is called only inside worker tasks. On success the caller owns
// the shader and must delete it; on failure it is deleted here, after its log has been read.
Result<std::uint32_t> Device::compile(const Function& function) {
  const GLuint shader = glCreateShader(function.stage() == Function::Stage::Vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
  const char* source = function.source().c_str();
  // The null length array tells GL that the source ends at its terminating null.
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint compiled = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled != GL_TRUE) {
    const std::string log = shaderLog(shader);
    glDeleteShader(shader);
    return gpuError("Function " + function.name() + " does not compile: " + log);
  }
  return shader;
}

Result<std::shared_ptr<RenderPipelineState>> Device::newRenderPipelineState(const RenderPipelineDescriptor& descriptor) {
  // Checked before anything is handed to the worker, because the link task dereferences both
  // functions.
  if (!descriptor.vertexFunction || descriptor.vertexFunction->stage() != Function::Stage::Vertex ||
      !descriptor.fragmentFunction || descriptor.fragmentFunction->stage() != Function::Stage::Fragment) {
    return gpuError("A pipeline needs a vertex and a fragment function");
  }
  PipelineKey key(descriptor);
  {
    // Held for the lookup only. Linking can take up to a minute, and other threads must still get
    // their kept pipelines meanwhile.
    std::lock_guard lock(pipelinesMutex_);
    if (const auto found = pipelines_.find(key); found != pipelines_.end()) return found->second;
  }
  // Two threads asking for the same new pipeline both link it; the first one kept serves every later ask.
  auto linked = linkPipelineState(descriptor);
  // A failure is not stored, so the next ask for the same pipeline tries again.
  if (!linked) return linked;
  std::lock_guard lock(pipelinesMutex_);
  // If another thread stored this key meanwhile, try_emplace leaves its entry in place and that
  // one is returned; the pipeline linked here is let go.
  return pipelines_.try_emplace(std::move(key), linked.value()).first->second;
}

Result<std::shared_ptr<RenderPipelineState>> Device::linkPipelineState(const RenderPipelineDescriptor& descriptor) {
  auto outcome = std::make_shared<Result<std::uint32_t>>(gpuError("The pipeline was not linked in time"));
  const bool done = worker_->runAndWait(
      [this, descriptor, outcome](detail::GlState&) {
        auto vertex = compile(*descriptor.vertexFunction);
        auto fragment = compile(*descriptor.fragmentFunction);
        // Both stages are compiled before either is checked, so the one that succeeded must be
        // deleted here. When both fail, the vertex error is reported.
        if (!vertex || !fragment) {
          if (vertex) glDeleteShader(vertex.value());
          if (fragment) glDeleteShader(fragment.value());
          *outcome = vertex ? fragment.error() : vertex.error();
          return;
        }
        const GLuint program = glCreateProgram();
        glAttachShader(program, vertex.value());
        glAttachShader(program, fragment.value());
        glLinkProgram(program);
        // GL only marks an attached shader for deletion and frees it with the program, so this is
        // right whether or not the link succeeded.
        glDeleteShader(vertex.value());
        glDeleteShader(fragment.value());
        GLint linked = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (linked != GL_TRUE) {
          *outcome = gpuError("Pipeline " + descriptor.label + " does not link: " + programLog(program));
          glDeleteProgram(program);
          return;
        }
        // Bindings and sampler units are stored in the program, so setting them once here also
        // serves the contexts that share it.
        bindProgramInputs(program);
        // Other contexts use the program next; it must be complete there.
        glFinish();
        *outcome = program;
      },
      kCompileTimeout);
  // outcome is not read after a timeout, as the task may still be writing to it.
  if (!done) return gpuError("The pipeline was not linked in time");
  if (!*outcome) return outcome->error();
  return std::make_shared<RenderPipelineState>(display_, descriptor, outcome->value());
}

Status Device::checkLibrary(std::shared_ptr<const Library> library) {
  // Stays empty unless a function fails, which is how success is told apart after the wait.
  auto failure = std::make_shared<std::string>();
  const bool done = worker_->runAndWait(
      [this, library, failure](detail::GlState&) {
        for (const auto& [name, function] : library->functions()) {
          auto shader = compile(*function);
          if (!shader) {
            *failure = shader.error().localizedDescription;
            return;
          }
          // Only the compile result matters, so each shader is deleted before the next is made.
          // One timeout covers the whole library.
          glDeleteShader(shader.value());
        }
      },
      kCompileTimeout);
  if (!done) return gpuError("The shader library was not compiled in time");
  if (!failure->empty()) return gpuError(*failure);
  return Status::success();
}

}  // namespace platform::gpu
