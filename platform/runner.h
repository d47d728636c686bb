#pragma once

#include <functional>
#include <memory>

#include "platform/application.h"
#include "platform/platform.h"
#include "platform/rendering.h"

namespace vorka::platform {

using AppFactory = std::function<std::unique_ptr<App>(Platform& platform)>;

/// Starts the platform's application runner: asks `chooseRendering` how to
/// draw, makes the platform's services, the app from `makeApp`, reads the
/// command line and runs until the app quits. Returns the exit status: 0
/// once it has quit (or after `--version` or `--help`), 1 when it could not
/// start at all (no display), 2 for a command line it does not understand; a
/// failure comes after one line on standard error that says what is wrong.
int runApplication(int argc, char** argv, const AppFactory& makeApp,
                   const RenderingRule& chooseRendering);

}  // namespace vorka::platform
