#pragma once

#include "platform/rendering.h"

namespace vorka::app {

using GraphicsFacts = platform::GraphicsFacts;
using RenderingPath = platform::RenderingPath;
using RenderingChoice = platform::RenderingChoice;

/// Where GL would only be emulated on the CPU, drawing with it costs more
/// CPU time and memory than drawing without it, for a slower first frame: the
/// CPU path is taken there. A real GPU keeps the defaults. The user's
/// VORKA_RENDERING ("gpu" or "cpu", in any case) goes first; the GL driver
/// is asked only on a machine with a graphics device. See
/// docs/rendering-and-start-up.md for the rule and its numbers.
[[nodiscard]] RenderingChoice chooseRenderingPath(GraphicsFacts& facts);

}  // namespace vorka::app
