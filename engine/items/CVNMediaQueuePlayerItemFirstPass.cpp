// The GPU path's first pass: a picture whose format or size the compositor
// cannot draw as it is (a resized Y'CbCr picture, the fields of an interlaced
// clip) is converted to RGB, split into its fields or deinterlaced once, into
// targets kept while the operation and size stay the same.
#include "engine/graphicsservices/CVNMetalShaderManager.h"
#include "engine/items/CVNMediaQueuePlayerItem.h"
#include "engine/render/Device.h"
#include "engine/render/GpuQuad.h"
#include "foundation/log/CVNLogController.h"
#include "platform/gpu/RenderCommandEncoder.h"
#include "platform/media/PixelFormat.h"

namespace engine::items {

namespace pm = platform::media;
using namespace platform::gpu;

namespace {

// Chooses an operation for a picture, draws the picture once into one or two targets, and queues
// those for the output frames. The steps depend on each other in this order: requireFirstPass
// picks the operation, setupFirstPass makes the matching targets and pipeline,
// performFirstRenderingPassUsingCommandBuffer encodes the draw, and queueFirstPassTextures hands
// out the targets. The last two take no operation argument for this; they rely on the targets and
// the operation that the set-up stored.
constexpr std::uint32_t kNoOperation = 8;

bool isPackedYCbCr(pm::FourCharCode format) {
  return format == pm::kPixelFormat422YpCbCr8 || format == pm::kPixelFormat422YpCbCr10 ||
         format == pm::kPixelFormat422YpCbCr16;
}

// Operations 5 and 6 write both fields in one pass, while 2 and 3 write a single one.
bool writesTopField(std::uint32_t operation) { return operation == 2 || operation == 5 || operation == 6; }
bool writesBottomField(std::uint32_t operation) { return operation == 3 || operation == 5 || operation == 6; }

}  // namespace

// Fields and size are asked first, because their operation must win over a plain draw. A planar
// interlaced clip that needs deinterlacing thus gets that operation, not just the conversion.
std::optional<std::uint32_t> CVNMediaQueuePlayerItem::requireFirstPass(double pictureHeight) const {
  const std::optional<std::uint32_t> operation = fieldOrSizeOperation(pictureHeight);
  if (operation) return operation;
  // The compositor draws no planar picture: it is made RGB at least.
  if (pm::isYCbCr10Planar(decodedPixelFormat_)) return kShaderOperationDraw;
  // Nor a packed one whose own matrix or range is not what its size alone gives, as the compositor takes it.
  std::lock_guard guard(textureLock_);
  // Example: a picture tagged with another matrix than the one yCbCrEncoding gives for its height
  // is converted here, with its own encoding.
  if (isPackedYCbCr(decodedPixelFormat_) && pictureEncoding_ != pm::yCbCrEncoding(std::size_t(pictureHeight)))
    return kShaderOperationDraw;
  return std::nullopt;
}

// A clip counts as resized when its content height differs from its frame height; width plays no
// part. A 1080 line interlaced clip shown 540 lines high is deinterlaced, since scaling would mix
// lines of both fields. At full height on an interlaced output its lines already fit, and no pass
// is needed.
std::optional<std::uint32_t> CVNMediaQueuePlayerItem::fieldOrSizeOperation(double pictureHeight) const {
  const double contentHeight = contentRect().size.height;
  const double frameHeight = videoFrameSize_.height > 0 ? videoFrameSize_.height : pictureHeight;
  const bool resized = contentHeight != frameHeight;
  const auto& mode = outputDisplayMode();
  const bool interlacedOutput = mode && mode->interlaced();
  // Without deinterlacing, size matters only for packed pictures.
  if (!allowDeinterlace_ || !isInterlaced()) {
    if (isPackedYCbCr(decodedPixelFormat_) && resized) return kShaderOperationDraw;
    return std::nullopt;
  }
  if (resized) {
    if (interlacedOutput) return kShaderOperationDeinterlaceFullSize;
    // Reached only for a progressive output: alternating fields keeps both as separate pictures,
    // blending makes one.
    return shouldAlternateFields_ ? kShaderOperationDeinterlaceFullSize : kShaderOperationDeinterlaceBlend;
  }
  if (!interlacedOutput) return kShaderOperationDeinterlaceFullSize;
  return std::nullopt;
}

// Returns at once while the operation and the picture size are unchanged, so targets and pipeline
// are not rebuilt for each picture.
bool CVNMediaQueuePlayerItem::setupFirstPass(std::uint32_t operation, const Texture& picture) {
  const foundation::Size size{double(picture.width()), double(picture.height())};
  if (operation == fragmentShaderOperation_ && size == firstPassSize_ && firstPassPipeline_) return true;
  const auto log = foundation::CVNLogController::sharedLogController();
  render::Device* device = metalDevice();
  if (device == nullptr) return false;
  const auto manager = CVNMetalShaderManager::sharedShaderManager();
  std::string vertexName, fragmentName;
  PixelFormat renderable = PixelFormat::Invalid;
  if (!manager->getVertexFunctionName(&vertexName, &fragmentName, &renderable, operation, picture.pixelFormat(),
                                      decodedPixelFormat_, kShaderAnyFormat)) {
    log->logMessageWithLevel(0, true, "Failed to get Vertex/Fragment Function Names");
    return false;
  }
  // A planar picture's samples are 16 bits deep: targets of 10 bits keep what they carry.
  if (pm::isYCbCr10Planar(decodedPixelFormat_)) renderable = PixelFormat::RGB10A2Unorm;
  // Targets are as wide as the picture in pixels ('v210' textures hold words).
  std::size_t width = picture.width();
  {
    // The pixel width comes from the current pixel buffer, with the texture's own width as the
    // fallback when there is none.
    std::lock_guard guard(textureLock_);
    if (currentPixelBuffer_) width = currentPixelBuffer_->width();
  }
  const std::string name = displayName().value_or("Clip");
  auto target = [&](double heightFactor, const std::string& label) -> render::TextureRef {
    auto made = device->device()->newRenderTarget(renderable, width,
                                                  std::size_t(double(picture.height()) * heightFactor), name + label);
    if (!made) {
      log->logMessageWithLevel(0, true, "%s", made.error().localizedDescription.c_str());
      return nullptr;
    }
    return made.value();
  };
  // Operation 6 gives each field a target of full height, the others half: 1080 lines become 540
  // per field.
  const double fieldHeight = operation == 6 ? 1.0 : 0.5;
  topFieldTexture_ = writesTopField(operation) ? target(fieldHeight, " TopField Texture") : nullptr;
  bottomFieldTexture_ = writesBottomField(operation) ? target(fieldHeight, " BottomField Texture") : nullptr;
  firstPassTexture_ = operation == 1 || operation == 4 ? target(1.0, " FirstPass Texture") : nullptr;
  // The pipeline must be built for exactly as many attachments as the pass will have. Zero means
  // that no target could be made or that the operation writes none.
  const std::size_t attachments = (topFieldTexture_ ? 1 : 0) + (bottomFieldTexture_ ? 1 : 0) + (firstPassTexture_ ? 1 : 0);
  if (attachments == 0) return false;
  auto pipeline = manager->firstPassPipelineStateWithLabel("First Pass", vertexName, fragmentName, renderable, attachments);
  if (!pipeline) {
    log->logMessageWithLevel(0, true, "%s", pipeline.error().localizedDescription.c_str());
    return false;
  }
  firstPassPipeline_ = pipeline.value();
  if (!firstPassSampler_) firstPassSampler_ = device->device()->newSamplerState({});
  // Recorded only after everything succeeded, so a failed set-up is tried again with the next
  // picture.
  fragmentShaderOperation_ = operation;
  firstPassSize_ = size;
  return true;
}

bool CVNMediaQueuePlayerItem::performFirstRenderingPassUsingCommandBuffer(CommandBuffer& buffer,
                                                                       const std::shared_ptr<Texture>& picture) {
  RenderPassDescriptor pass;
  std::size_t index = 0;
  // Targets that exist fill the slots without gaps, so a lone bottom field lands in slot 0. Slot 0
  // then also gives the viewport, which works because the targets of one pass share their size.
  for (const auto& attachment : {topFieldTexture_, bottomFieldTexture_, firstPassTexture_}) {
    if (!attachment) continue;
    pass.colorAttachments[index++] = {attachment, LoadAction::DontCare, StoreAction::Store, {0, 0, 0, 1}};
  }
  const auto& first = pass.colorAttachments[0].texture;
  if (!first) return false;
  auto encoder = buffer.renderCommandEncoder(pass);
  encoder->setLabel("PlayerItem First Render pass");
  encoder->setViewport({0, 0, double(first->width()), double(first->height()), 0, 1});
  render::ShaderFragmentBlock parameters;
  parameters.sourceFormat = decodedPixelFormat_;
  // Ratio of target pixels to texture words: a target 1920 wide over a texture 1280 wide gives
  // 1.5.
  if (decodedPixelFormat_ == pm::kPixelFormat422YpCbCr10)
    parameters.horizontalRatio = float(first->width()) / float(picture->width());
  std::array<std::shared_ptr<Texture>, 2> chroma;
  {
    // Encoding, planes and multiplier are copied under one lock, so they belong to the same
    // picture.
    std::lock_guard guard(textureLock_);
    parameters.setYCbCrEncoding(pictureEncoding_);
    chroma = chromaPlaneTextures_;
    parameters.colorMultiplier = firstPassColorMultiplier_;
  }
  parameters.planeCount = 1;
  // Index 0 is kept for the picture itself. Two chroma planes take 1 and 2, and planeCount ends at
  // 3.
  for (const auto& plane : chroma) {
    if (plane) encoder->setFragmentTexture(plane, parameters.planeCount++);
  }
  render::setQuadState(*encoder, firstPassPipeline_, render::fullScreenQuad(), parameters, firstPassSampler_);
  encoder->setFragmentTexture(picture, 0);
  encoder->drawPrimitives(PrimitiveType::TriangleStrip, 0, 4);
  encoder->endEncoding();
  return true;
}

// Queues one texture for the coming output frame, and a second when a new picture serves two
// frames.
void CVNMediaQueuePlayerItem::queueFirstPassTextures(bool newPicture) {
  const bool splitsFields = fragmentShaderOperation_ == 5 || fragmentShaderOperation_ == 6;
  render::TextureRef first, second;
  if (splitsFields) {
    // The explicit inversion flips the order: field order 1 starts with the bottom field, but with
    // the top field when inverted.
    const bool bottomFirst = (fieldOrder_ == 1) != explicitFieldInversion_;
    first = bottomFirst ? bottomFieldTexture_ : topFieldTexture_;
    second = bottomFirst ? topFieldTexture_ : bottomFieldTexture_;
  } else {
    first = firstPassTexture_ ? firstPassTexture_ : topFieldTexture_ ? topFieldTexture_ : bottomFieldTexture_;
    second = first;
  }
  textures_.push_back(first);
  setTexturePixelFormat(pm::kPixelFormat32RGBA);
  const bool secondField = delegate() && delegate()->fieldToRender() == 2;
  // A repeated picture adds only one texture, and so does a pull made for the second field;
  // another entry would put the queue ahead of the output.
  if (shouldUseTextureTwice_ && newPicture && !secondField) textures_.push_back(second);
}

}  // namespace engine::items
