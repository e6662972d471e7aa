#pragma once
// The graphics layer's renderer of the engine's output, as the video mixer's
// factory makes it at each start: the main queue player shown under what
// `source` gives to draw, at the output's mode and pixel format. Called on
// the thread that starts the mixer.

#include <memory>

#include "graphics/projects/render/CVNCGCompositionRenderer.h"

namespace standin {

std::shared_ptr<graphics::projects::render::CVNCGCompositionRenderer> makeOutputRenderer(
    graphics::projects::CVNCGRendererDataSource* source, std::shared_ptr<platform::gpu::Device> device,
    std::shared_ptr<engine::queueplayer::CVNQueuePlayer> player,
    std::shared_ptr<const pluginframework::CVNDisplayMode> mode, platform::media::FourCharCode pixelFormat);

}  // namespace standin
