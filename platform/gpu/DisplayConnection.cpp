/*
 * Opens an EGL display, picks a configuration and creates one context for the others to share
 * objects with; each GL thread then makes its own. makeContextCurrent and releaseCurrentContext
 * work on a thread-local record, so both must be called on the same thread. Texture, program and
 * sampler names can be given up without a context: deleteLater parks them under the mutex, and
 * deleteParkedObjects later deletes them where a context is current.
 */
#include "platform/gpu/DisplayConnection.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>

#include <cstring>

#include "platform/dispatch/Thread.h"

namespace platform::gpu::detail {
namespace {

// The same text as kGpuErrorDomain in Device.h, so errors from open match the device's own; change
// both together.
constexpr const char* kDomain = "GpuDevice";

// The calling thread's context and (without surfaceless contexts) its 1x1 surface.
struct ThreadContext {
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;
};
// One record per thread, not per connection, so a thread must release its context before making
// another.
thread_local ThreadContext currentThreadContext;

// Accepts whole words only, since one extension's name can begin another's. Searching
// "EGL_KHR_image_base EGL_KHR_image" for "EGL_KHR_image" passes over the first hit, followed by an
// underscore, and accepts the second.
bool hasExtension(const char* list, const char* name) {
  if (list == nullptr) return false;
  const std::size_t length = std::strlen(name);
  for (const char* at = std::strstr(list, name); at != nullptr; at = std::strstr(at + 1, name)) {
    const bool starts = at == list || at[-1] == ' ';
    const bool ends = at[length] == '\0' || at[length] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

// eglGetError reports on the thread's latest EGL call and resets the code, so use this straight
// after the failure, before any cleanup.
std::string eglFailure(const char* what) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%04x", eglGetError());
  return std::string(what) + " failed (EGL error " + code + ")";
}

EGLContext createContext(EGLDisplay display, EGLConfig config, EGLContext share) {
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  return eglCreateContext(display, config, share, attributes);
}

// Initialises `display` (pbuffers when it has no surfaceless contexts) and
// makes the context the others share, with the configuration it chose.
Status initialise(EGLDisplay display, bool* usesPbuffer, EGLConfig* config, EGLContext* share) {
  EGLint major = 0, minor = 0;
  // The display stays initialised for the process: terminating it would end
  // every other device's contexts on the same display.
  if (!eglInitialize(display, &major, &minor)) return Error(kDomain, 1, eglFailure("eglInitialize"));
  // Without surfaceless contexts a thread needs a surface to make its context current, so the
  // configuration must then support pbuffers.
  if (!*usesPbuffer && !hasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context")) {
    *usesPbuffer = true;
  }
  // eglCreateContext makes a context for the bound API, which is OpenGL ES until changed.
  if (!eglBindAPI(EGL_OPENGL_API)) return Error(kDomain, 1, eglFailure("eglBindAPI(OpenGL)"));
  // Left out, the surface type would default to windows; 0 asks for no surface support at all.
  const EGLint configAttributes[] = {EGL_SURFACE_TYPE, *usesPbuffer ? EGL_PBUFFER_BIT : 0, EGL_RENDERABLE_TYPE,
                                     EGL_OPENGL_BIT, EGL_NONE};
  EGLint count = 0;
  // The call can succeed without finding a match, hence the test of count.
  if (!eglChooseConfig(display, configAttributes, config, 1, &count) || count == 0) {
    return Error(kDomain, 1, "No EGL configuration renders with desktop OpenGL");
  }
  *share = createContext(display, *config, EGL_NO_CONTEXT);
  if (*share == EGL_NO_CONTEXT) return Error(kDomain, 1, eglFailure("Creating an OpenGL 3.3 core context"));
  return {};
}

}  // namespace

Result<std::shared_ptr<DisplayConnection>> DisplayConnection::open() {
  std::shared_ptr<DisplayConnection> connection(new DisplayConnection);
  EGLDisplay display = EGL_NO_DISPLAY;
  // Asked without a display, EGL lists its client extensions, or returns null where it has no such
  // list; hasExtension takes null as none.
  const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay != nullptr) display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  }
  // Reached when the surfaceless platform is missing or gave no display. Setting the flag here
  // makes initialise skip its extension check.
  if (display == EGL_NO_DISPLAY) {
    display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    connection->usesPbuffer_ = true;
  }
  if (display == EGL_NO_DISPLAY) return Error(kDomain, 1, "No EGL display could be opened");
  // A software rasteriser starts its drawing threads with the display or its
  // first context, and they draw the output's frames: they start raised, as
  // the queues that wait on them.
  EGLConfig config = nullptr;
  EGLContext share = EGL_NO_CONTEXT;
  Status initialised;
  startingRaisedThreads([&] { initialised = initialise(display, &connection->usesPbuffer_, &config, &share); });
  if (!initialised) return initialised.error();
  connection->display_ = display;
  connection->config_ = config;
  connection->shareContext_ = share;
  return connection;
}

DisplayConnection::~DisplayConnection() {
  if (shareContext_ != nullptr) eglDestroyContext(display_, shareContext_);
}

bool DisplayConnection::makeContextCurrent(std::string* error) {
  ThreadContext& current = currentThreadContext;
  // The client API is chosen per thread.
  if (!eglBindAPI(EGL_OPENGL_API)) {
    *error = eglFailure("eglBindAPI(OpenGL)");
    return false;
  }
  // Sharing lets textures, programs and samplers made on one GL thread be used on another.
  current.context = createContext(display_, config_, shareContext_);
  if (current.context == EGL_NO_CONTEXT) {
    *error = eglFailure("Creating a shared OpenGL 3.3 core context");
    return false;
  }
  if (usesPbuffer_) {
    const EGLint surfaceAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    current.surface = eglCreatePbufferSurface(display_, config_, surfaceAttributes);
    if (current.surface == EGL_NO_SURFACE) {
      *error = eglFailure("eglCreatePbufferSurface");
      // Destroys the context made above and clears the record; the error text is already taken, as
      // these EGL calls would replace the code.
      releaseCurrentContext();
      return false;
    }
  }
  if (!eglMakeCurrent(display_, current.surface, current.surface, current.context)) {
    *error = eglFailure("eglMakeCurrent");
    releaseCurrentContext();
    return false;
  }
  return true;
}

// Unbinds first, because EGL puts off destroying a context or surface that is still current. It
// also handles a half-made record, skipping whichever part was not created.
void DisplayConnection::releaseCurrentContext() {
  ThreadContext& current = currentThreadContext;
  eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (current.surface != EGL_NO_SURFACE) eglDestroySurface(display_, current.surface);
  if (current.context != EGL_NO_CONTEXT) eglDestroyContext(display_, current.context);
  current = {};
  eglReleaseThread();
}

void DisplayConnection::deleteLater(ObjectKind kind, std::uint32_t name) {
  // Zero names no object in GL, so there is nothing to park.
  if (name == 0) return;
  std::lock_guard lock(mutex_);
  parked_.emplace_back(kind, name);
}

// Needs a current context from this share group. The list is swapped out so that other threads can
// park names while GL deletes; those wait for the next call.
void DisplayConnection::deleteParkedObjects() {
  std::vector<std::pair<ObjectKind, std::uint32_t>> parked;
  {
    std::lock_guard lock(mutex_);
    parked.swap(parked_);
  }
  for (const auto& [kind, name] : parked) {
    switch (kind) {
      case ObjectKind::Texture: glDeleteTextures(1, &name); break;
      case ObjectKind::Program: glDeleteProgram(name); break;
      case ObjectKind::Sampler: glDeleteSamplers(1, &name); break;
    }
  }
}

}  // namespace platform::gpu::detail
